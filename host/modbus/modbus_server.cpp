#include "host/modbus/modbus_server.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "host/errors.h"
#include "host/modbus/request_handler.h"
#include "host/modbus/write_origin.h"
#include "host/net/endpoint.h"

namespace tavorin {

namespace {

constexpr int kHeaderLength = 7;  // transaction, protocol, length, unit
constexpr uint8_t kGatewayTargetFailed = MODBUS_EXCEPTION_GATEWAY_TARGET;

// libmodbus reads a request of these functions to its full length itself; of any other it
// reads only the function code, and the length in the frame's header says what follows.
bool framed_by_library(uint8_t function) {
    return function <= MODBUS_FC_WRITE_SINGLE_REGISTER ||
           function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS ||
           function == MODBUS_FC_MASK_WRITE_REGISTER ||
           function == MODBUS_FC_WRITE_AND_READ_REGISTERS;
}

// Reads exactly `length` bytes, each pause at most `timeout`; false on a stall, an error or
// the peer closing.
bool read_rest(int fd, uint8_t* into, std::size_t length, std::chrono::milliseconds timeout) {
    while (length > 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = recv(fd, into, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until the socket has something to read (or its end): false when `timeout` passed
// without a byte.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the receive report it
    }
}

// The exception answer to a request whose function code has its high bit set already, which
// libmodbus would build as 0x80 + function, overflowing into a normal function code: the
// function byte stays as it came (0x80 | function) with the exception code (01 for the
// function itself, 0B for another unit).
bool reply_high_function(int fd, const uint8_t* request, uint8_t exception) {
    const uint8_t reply[kHeaderLength + 2] = {request[0],
                                              request[1],
                                              0,
                                              0,
                                              0,
                                              3,
                                              request[kHeaderLength - 1],
                                              static_cast<uint8_t>(request[kHeaderLength] | 0x80),
                                              exception};
    return send(fd, reply, sizeof reply, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof reply);
}

}  // namespace

ModbusServer::ModbusServer(const ModbusServerSettings& settings, const ModbusMap& map,
                           ProcessImage& image)
    : settings_(settings),
      allow_("--modbus-allow", settings.allow),
      map_(map),
      image_(image),
      listen_fd_(bind_endpoint(endpoint_option("--modbus", settings.listen), "--modbus",
                               {.backlog = 64})) {
    // Non-blocking (bind_endpoint's), so that a client that resets between poll and accept
    // cannot hang the acceptor.
    const Endpoint bound = Endpoint::bound(listen_fd_);
    address_ = bound.to_string();
    port_ = bound.port();
}

ModbusServer::~ModbusServer() {
    stop();
    close(listen_fd_);
}

void ModbusServer::start() {
    if (acceptor_.joinable() || stopped_) return;
    acceptor_ = std::thread([this] { accept_loop(); });
}

void ModbusServer::stop() {
    if (stopped_) return;
    stopped_ = true;
    stopping_.store(true);
    wake_.wake();
    if (acceptor_.joinable()) acceptor_.join();
    {
        // A connection's descriptor is closed only after its thread is joined, so these are
        // still the connections' own sockets.
        std::lock_guard lock(connections_mutex_);
        for (Connection& c : connections_) shutdown(c.fd, SHUT_RDWR);
    }
    reap(true);
}

ModbusStats ModbusServer::stats() const {
    ModbusStats s;
    s.requests = requests_.load(std::memory_order_relaxed);
    s.exceptions = exceptions_.load(std::memory_order_relaxed);
    s.connections = accepted_.load(std::memory_order_relaxed);
    s.refused = refused_.load(std::memory_order_relaxed);
    s.dropped = dropped_.load(std::memory_order_relaxed);
    s.idle_closed = idle_closed_.load(std::memory_order_relaxed);
    s.clients = clients_.load(std::memory_order_relaxed);
    return s;
}

void ModbusServer::reap(bool all) {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || it->done.load()) {
            it->thread.join();
            close(it->fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void ModbusServer::evict_longest_idle() {
    std::lock_guard lock(connections_mutex_);
    Connection* oldest = nullptr;
    for (Connection& c : connections_) {
        if (c.done.load() || c.evicted.load()) continue;
        if (!oldest || c.last_active.load(std::memory_order_relaxed) <
                           oldest->last_active.load(std::memory_order_relaxed)) {
            oldest = &c;
        }
    }
    if (oldest == nullptr) return;
    oldest->evicted.store(true);
    // Its thread sees the end at once; the descriptor is closed when that thread is joined.
    shutdown(oldest->fd, SHUT_RDWR);
}

void ModbusServer::accept_loop() {
    while (!stopping_.load()) {
        // Wakes at least once a second, so that a finished connection gives back its
        // descriptor and thread also when no new client comes.
        const FdWait::Ready ready = wake_.wait(listen_fd_, std::chrono::seconds(1));
        if (ready == FdWait::Ready::woken || ready == FdWait::Ready::failed) return;
        reap(false);
        if (ready == FdWait::Ready::timeout) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: wait a little instead of spinning on the pending connection.
            if (errno == EMFILE || errno == ENFILE) wake_.wait(-1, std::chrono::milliseconds(100));
            continue;
        }
        reap(false);
        // libmodbus waits with select(), which cannot watch a descriptor at FD_SETSIZE or above.
        if (!allow_.allows(reinterpret_cast<const sockaddr*>(&peer), length) || fd >= FD_SETSIZE) {
            close(fd);
            refused_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Counted by the connections still served: one whose thread is ending is not. A full
        // house makes room by closing the connection that has waited longest for nothing.
        if (clients_.load() >= settings_.max_clients) evict_longest_idle();
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A peer that vanished (unplugged, powered off) is noticed by keepalive probes even
        // before the idle timeout.
        const int keep_idle = 30, keep_interval = 10, keep_count = 3;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keep_idle, sizeof keep_idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keep_interval, sizeof keep_interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keep_count, sizeof keep_count);
        // A client that stops reading its answers is dropped instead of holding its thread.
        const auto send_us =
            std::chrono::duration_cast<std::chrono::microseconds>(settings_.send_timeout).count();
        const timeval send_limit{static_cast<time_t>(send_us / 1'000'000),
                                 static_cast<suseconds_t>(send_us % 1'000'000)};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        accepted_.fetch_add(1, std::memory_order_relaxed);
        clients_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(connections_mutex_);
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.peer = Endpoint::of(reinterpret_cast<const sockaddr*>(&peer), length).to_string();
        c.last_active.store(steady_ns(), std::memory_order_relaxed);
        try {
            c.thread = std::thread([this, &c] { serve(c); });
        } catch (const std::system_error&) {
            // No thread to be had: refuse this client rather than end the acceptor.
            connections_.pop_back();
            close(fd);
            clients_.fetch_sub(1, std::memory_order_relaxed);
            accepted_.fetch_sub(1, std::memory_order_relaxed);
            refused_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void ModbusServer::serve(Connection& c) {
    struct Finish {
        ModbusServer& server;
        Connection& c;
        modbus_t* ctx;
        ~Finish() {
            if (ctx != nullptr) modbus_free(ctx);  // leaves the socket open
            // The peer sees the end now; the descriptor itself is closed when the thread is
            // joined, so that stop() never shuts down a number that was reused meanwhile.
            shutdown(c.fd, SHUT_RDWR);
            server.clients_.fetch_sub(1, std::memory_order_relaxed);
            c.done.store(true);
        }
    } finish{*this, c, modbus_new_tcp(nullptr, 0)};
    if (finish.ctx == nullptr) return;
    modbus_t* ctx = finish.ctx;
    modbus_set_socket(ctx, c.fd);
    const auto timeout =
        std::chrono::duration_cast<std::chrono::microseconds>(settings_.byte_timeout);
    modbus_set_byte_timeout(ctx, static_cast<uint32_t>(timeout.count() / 1000000),
                            static_cast<uint32_t>(timeout.count() % 1000000));
    modbus_set_indication_timeout(ctx, 0, 0);  // an idle client may wait as long as it likes
    std::optional<RequestHandler> handler;
    try {
        handler.emplace(map_, image_, settings_.read_only);
    } catch (const std::exception&) {
        return;  // out of memory: this client is closed, the others go on
    }
    uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
    auto drop = [&] {
        if (!stopping_.load()) dropped_.fetch_add(1, std::memory_order_relaxed);
    };
    while (!stopping_.load()) {
        if (!wait_readable(c.fd, settings_.idle_timeout)) {
            idle_closed_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        int length = modbus_receive(ctx, frame);
        if (length < 0) {
            if (c.evicted.load()) {
                idle_closed_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            // The peer closing is the normal end; anything else is a frame we refuse.
            if (errno != ECONNRESET && errno != EPIPE) drop();
            return;
        }
        c.last_active.store(steady_ns(), std::memory_order_relaxed);
        if (length < kHeaderLength + 1) continue;
        const unsigned protocol = frame[2] << 8 | frame[3];
        const int declared = kHeaderLength - 1 + (frame[4] << 8 | frame[5]);
        if (protocol != 0 || declared < kHeaderLength + 1 || declared > MODBUS_TCP_MAX_ADU_LENGTH) {
            drop();
            return;
        }
        const uint8_t function = frame[kHeaderLength];
        if (declared != length) {
            // Only a function libmodbus does not know may carry more than it read; the header
            // then says how much, and the rest is read here so the next frame starts in step.
            if (framed_by_library(function) || declared < length ||
                !read_rest(c.fd, frame + length, static_cast<std::size_t>(declared - length),
                           settings_.byte_timeout)) {
                drop();
                return;
            }
            length = declared;
        }
        ModbusReply outcome{false, kGatewayTargetFailed};
        if (!settings_.unit || frame[kHeaderLength - 1] == *settings_.unit) {
            const ModbusOriginScope origin(c.peer, frame[kHeaderLength - 1]);
            outcome = handler->handle(std::span<const uint8_t>(
                frame + kHeaderLength, static_cast<std::size_t>(length - kHeaderLength)));
        }
        requests_.fetch_add(1, std::memory_order_relaxed);
        bool sent;
        if (outcome.ok) {
            sent = modbus_reply(ctx, frame, length, handler->mapping()) >= 0;
        } else {
            exceptions_.fetch_add(1, std::memory_order_relaxed);
            sent = function >= 0x80 ? reply_high_function(c.fd, frame, outcome.exception)
                                    : modbus_reply_exception(ctx, frame, outcome.exception) >= 0;
        }
        if (!sent) {
            // Mostly a client that stopped reading until the send timeout ran out.
            if (c.evicted.load()) {
                idle_closed_.fetch_add(1, std::memory_order_relaxed);
            } else if (errno != ECONNRESET && errno != EPIPE) {
                drop();
            }
            return;
        }
    }
}

}  // namespace tavorin
