// host/web/connection_table.h
// The web server's open connections and what each is doing, so that no client can hold the
// server: a cap on connections in total and per address off loopback, a deadline for each
// request's head and body, and, when the total is reached, room made by closing the
// connections that have idled or dawdled longest (never one that is being answered or
// streams). Closing means shutdown() of the socket: the server's own loop then sees the end
// and frees the connection. Any thread; one mutex, never held across a request.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tavorin {

struct ConnectionLimits {
    std::size_t total = 512;                            // every connection, loopback included
    std::size_t per_address = 16;                       // each address that is not loopback
    std::chrono::milliseconds request_deadline{10000};  // from the first byte of a request
                                                        // (or the end of the one before) to
                                                        // its complete head and body
};

// The address of a peer as text ("127.0.0.1", "::1"), and whether it is a loopback one
// (IPv4-mapped IPv6 counts as IPv4).
struct PeerAddress {
    std::string text;
    bool loopback = false;
    uint16_t port = 0;
};
PeerAddress peer_address(const sockaddr* addr);

class ConnectionTable {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Phase {
        waiting,    // a request's head or body is due (or the next on a kept-alive connection)
        answering,  // the request is complete: its answer is being made or sent
        streaming,  // a live stream: answered, long-lived, counted by the stream slots
    };
    struct Connection {
        int fd = -1;
        std::string address;
        bool loopback = false;
        Phase phase = Phase::waiting;
        Clock::time_point since;  // when the phase began
        bool closing = false;     // shut down by the table; the server frees it soon
    };

    explicit ConnectionTable(ConnectionLimits limits) : limits_(limits) {}
    ~ConnectionTable();
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Before a connection from `peer` is taken on: false when its address already has its
    // share. When the total is reached, shuts down the connection that waited longest (true),
    // or refuses (false) when every one is being answered.
    bool admit(const PeerAddress& peer, Clock::time_point now);
    Connection* opened(int fd, const PeerAddress& peer, Clock::time_point now);
    void closed(Connection* c);
    void set_phase(Connection* c, Phase phase, Clock::time_point now);
    // Shuts down every connection past its request deadline; returns how many.
    std::size_t sweep(Clock::time_point now);

    std::size_t size() const;
    std::size_t closed_by_table() const;
    const ConnectionLimits& limits() const { return limits_; }

  private:
    void shut(Connection& c);

    const ConnectionLimits limits_;
    mutable std::mutex mutex_;
    std::set<Connection*> open_;
    std::map<std::string, std::size_t> per_address_;
    std::size_t closed_by_table_ = 0;
};

}  // namespace tavorin
