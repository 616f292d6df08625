#include "host/sync/udp_sync.h"

#include <unistd.h>

#include <cerrno>

#include "host/errors.h"

namespace tavorin {

UdpSync::UdpSync(const SyncOptions& options, void (*align_tick)(int32_t), int64_t (*period)(void))
    : align_tick_(align_tick),
      period_(period),
      calibrate_(static_cast<uint64_t>(options.calibrate)),
      calibrating_left_(calibrate_),
      percent_(options.percent) {
    if (!align_tick_) throw RuntimeFailure("tick alignment needs the module's align_tick");
    const Endpoint endpoint = endpoint_option("--sync-udp", options.udp);
    allow_ = AllowList("--sync-allow", options.allow);
    if (options.calibrate < 1) throw BadInput("--sync-calibrate must be at least 1");
    if (options.percent < 0 || options.percent > 100) {
        throw BadInput("--sync-percent must be 0..100");
    }
    socket_ = bind_endpoint(endpoint, "--sync-udp", {.type = SOCK_DGRAM});
    bound_ = Endpoint::bound(socket_);
}

UdpSync::~UdpSync() {
    stop();
    ::close(socket_);
}

void UdpSync::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void UdpSync::stop() {
    if (!thread_.joinable()) return;
    wait_.wake();
    thread_.join();
}

UdpSync::Stats UdpSync::stats() const {
    Stats s;
    s.calibration = calibration_.load(std::memory_order_relaxed);
    s.alignment = alignment_.load(std::memory_order_relaxed);
    s.dropped = dropped_.load(std::memory_order_relaxed);
    s.too_soon = too_soon_.load(std::memory_order_relaxed);
    return s;
}

void UdpSync::run() {
    while (wait_.wait(socket_) == FdWait::Ready::readable) receive_all();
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
        if (!allow_.allows(source)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (too_soon(std::chrono::steady_clock::now())) {
            too_soon_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const bool calibrating = calibrating_left_ > 0;
        align_tick_(calibrating ? -1 : percent_);
        if (calibrating) {
            --calibrating_left_;
            calibration_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        alignment_.fetch_add(1, std::memory_order_relaxed);
        // The first alignment event closes a calibration; one the module refused (a datagram
        // that came late under load made its intervals disagree) leaves it uncalibrated, and
        // it would then ignore every later event of the run: calibrate again.
        if (period_ && period_() == 0) calibrating_left_ = calibrate_;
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
