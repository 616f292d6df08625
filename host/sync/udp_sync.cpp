#include "host/sync/udp_sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/errors.h"

namespace tavorin {
namespace {

std::string os_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

UdpSync::UdpSync(const SyncOptions& options, void (*align_tick)(int32_t), int64_t (*period)(void))
    : align_tick_(align_tick),
      period_(period),
      calibrate_(static_cast<uint64_t>(options.calibrate)),
      percent_(options.percent) {
    if (!align_tick_) throw RuntimeFailure("tick alignment needs the module's align_tick");
    auto endpoint = parse_endpoint(options.udp);
    if (!endpoint) throw BadInput("--sync-udp: '" + options.udp + "' is not ADDR:PORT");
    for (const std::string& text : options.allow) {
        auto host = parse_host(text);
        if (!host) throw BadInput("--sync-allow: '" + text + "' is not an IPv4 or IPv6 address");
        allow_.push_back(*host);
    }
    if (options.calibrate < 1) throw BadInput("--sync-calibrate must be at least 1");
    if (options.percent < 0 || options.percent > 100) {
        throw BadInput("--sync-percent must be 0..100");
    }

    const std::string name = "--sync-udp " + endpoint->to_string();
    socket_ = ::socket(endpoint->family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) throw RuntimeFailure(os_error(name + ": cannot open a UDP socket"));
    if (::bind(socket_, endpoint->get(), endpoint->length) != 0) {
        std::string message = os_error(name + ": cannot bind");
        ::close(socket_);
        throw RuntimeFailure(message);
    }
    bound_.length = sizeof bound_.storage;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound_.storage), &bound_.length);
    stop_event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_event_ < 0) {
        std::string message = os_error(name + ": eventfd");
        ::close(socket_);
        throw RuntimeFailure(message);
    }
}

UdpSync::~UdpSync() {
    stop();
    ::close(stop_event_);
    ::close(socket_);
}

void UdpSync::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void UdpSync::stop() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    // An eventfd counter write only fails on overflow, which a single stop cannot reach.
    [[maybe_unused]] ssize_t written = ::write(stop_event_, &one, sizeof one);
    thread_.join();
}

UdpSync::Stats UdpSync::stats() const {
    Stats s;
    uint64_t events = events_.load(std::memory_order_relaxed);
    s.calibration = events < calibrate_ ? events : calibrate_;
    s.alignment = events - s.calibration;
    s.dropped = dropped_.load(std::memory_order_relaxed);
    s.too_soon = too_soon_.load(std::memory_order_relaxed);
    return s;
}

void UdpSync::run() {
    pollfd watched[2] = {{socket_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // only EFAULT/EINVAL/ENOMEM: nothing a retry would mend
        }
        if (watched[1].revents) return;
        if (watched[0].revents) receive_all();
    }
}

// Every waiting datagram is one event, read as soon as poll reports it: align_tick takes its
// own clock reading, so a late read shifts the event.
void UdpSync::receive_all() {
    for (;;) {
        char ignored[64];
        sockaddr_storage source{};
        socklen_t length = sizeof source;
        ssize_t n = ::recvfrom(socket_, ignored, sizeof ignored, 0,
                               reinterpret_cast<sockaddr*>(&source), &length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: drained; anything else (an ICMP error reported late) is no event
        }
        if (!source_allowed(source, allow_)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (too_soon(std::chrono::steady_clock::now())) {
            too_soon_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        uint64_t event = events_.fetch_add(1, std::memory_order_relaxed);
        align_tick_(event < calibrate_ ? -1 : percent_);
    }
}

bool UdpSync::too_soon(std::chrono::steady_clock::time_point now) {
    const int64_t period = period_ ? period_() : 0;
    if (period > 0 && last_counted_ && now - *last_counted_ < std::chrono::nanoseconds(period / 2))
        return true;
    last_counted_ = now;
    return false;
}

}  // namespace tavorin
