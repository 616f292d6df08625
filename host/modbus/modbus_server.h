// host/modbus/modbus_server.h
// The Modbus TCP server: an acceptor thread and one thread per connection, none of them the
// PLC's tick thread. libmodbus frames each request and sends each answer; RequestHandler gives
// its meaning. A connection that sends a malformed or oversized frame, or stalls in the middle
// of one, is closed alone; the others and the PLC cycle go on. A connection that sends nothing
// for the idle timeout is closed, accepted sockets use TCP keepalive so that a vanished peer is
// noticed, and when every slot is taken a new client closes the longest idle connection
// instead of being turned away: no set of silent clients can lock the others out.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/modbus/modbus_map.h"
#include "host/modbus/process_image.h"
#include "host/net/endpoint.h"
#include "host/util/fd_wait.h"

namespace tavorin {

struct ModbusStats {
    uint64_t requests = 0;     // requests answered, exceptions included
    uint64_t exceptions = 0;   // of those, answered with an exception
    uint64_t connections = 0;  // connections accepted
    uint64_t refused = 0;      // connections closed at accept: source not allowed, no thread
    uint64_t dropped = 0;      // closed for a malformed, oversized or stalled frame, or for
                               // not reading its answers
    uint64_t idle_closed = 0;  // closed after the idle timeout, or as the longest idle when
                               // a new client found every slot taken
    uint32_t clients = 0;      // connected now
};

struct ModbusServerSettings {
    std::string listen;  // "127.0.0.1:5020", "[::1]:5020", "0.0.0.0:502"; port 0 picks one
    std::vector<std::string> allow;  // empty: loopback only
    std::optional<uint8_t> unit;     // answer only this unit id; others get exception 0B
    bool read_only = false;
    unsigned max_clients = 32;
    // Longest pause inside a frame before the connection is closed.
    std::chrono::milliseconds byte_timeout{1000};
    // Longest silence between requests before the connection is closed.
    std::chrono::milliseconds idle_timeout{60'000};
    // Longest wait for a client to take an answer before it is dropped.
    std::chrono::milliseconds send_timeout{10'000};
};

class ModbusServer {
  public:
    // Checks the settings and binds the listening socket; nothing is served before start().
    // Throws BadInput for an address or allow entry it cannot parse, RuntimeFailure naming the
    // address when it cannot be bound (host/net/endpoint.h words both). `map` and `image` outlive
    // the server.
    ModbusServer(const ModbusServerSettings& settings, const ModbusMap& map, ProcessImage& image);
    ~ModbusServer();  // stop()
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    void start();  // starts accepting; once
    // Stops accepting, closes every connection and joins every thread. Idempotent; any thread
    // but the server's own.
    void stop();

    ModbusStats stats() const;                        // any thread
    std::string address() const { return address_; }  // as bound: "127.0.0.1:5020"
    uint16_t port() const { return port_; }
    std::string allowed_sources() const { return allow_.describe(); }

  private:
    struct Connection {
        int fd;
        std::string peer;  // "127.0.0.1:50312", set before the thread starts
        std::thread thread;
        std::atomic<bool> done{false};
        // steady_clock nanoseconds of the last request (or the accept): which one is idle
        // longest. Written by the connection's thread, read by the acceptor (relaxed: a
        // slightly stale time only picks another idle connection).
        std::atomic<int64_t> last_active{0};
        // Set by the acceptor before it shuts the socket down to make room, so that the
        // thread counts the close as idle rather than as a broken frame.
        std::atomic<bool> evicted{false};
    };
    void accept_loop();
    void serve(Connection& c);
    void reap(bool all);
    // When every slot is taken: shuts down the connection idle longest (under the lock).
    void evict_longest_idle();

    ModbusServerSettings settings_;
    AllowList allow_;
    const ModbusMap& map_;
    ProcessImage& image_;
    FdWait wake_{"--modbus"};  // before the socket: a failure leaves nothing bound
    int listen_fd_ = -1;
    std::string address_;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;
    std::mutex connections_mutex_;
    std::list<Connection> connections_;

    std::atomic<uint64_t> requests_{0}, exceptions_{0}, accepted_{0}, refused_{0}, dropped_{0},
        idle_closed_{0};
    std::atomic<uint32_t> clients_{0};
};

}  // namespace tavorin
