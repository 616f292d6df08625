/*
 * Keeps the set of open connections under one mutex and decides which of them must end. A
 * connection passes admit(), then opened() allocates its record; set_phase() restarts its clock
 * and closed() removes and deletes it. admit() and sweep() end a connection only through shut(),
 * which leaves the record in the set until closed() is called.
 */
#include "host/web/connection_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace tavorin {

PeerAddress peer_address(const sockaddr* addr) {
    PeerAddress p;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr == nullptr) return p;
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        p.port = ntohs(in->sin_port);
        p.loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        p.port = ntohs(in6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, &in6->sin6_addr.s6_addr[12], sizeof v4);
            inet_ntop(AF_INET, &v4, text, sizeof text);
            p.loopback = (ntohl(v4.s_addr) >> 24) == 127;
        } else {
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            p.loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
        }
    }
    p.text = text;
    return p;
}

// Takes no lock, so no other thread may still be using the table.
ConnectionTable::~ConnectionTable() {
    for (Connection* c : open_) delete c;
}

bool ConnectionTable::admit(const PeerAddress& peer, Clock::time_point) {
    std::lock_guard lock(mutex_);
    if (!peer.loopback) {
        const auto it = per_address_.find(peer.text);
        if (it != per_address_.end() && it->second >= limits_.per_address) return false;
    }
    std::size_t live = 0;
    Connection* longest = nullptr;
    for (Connection* c : open_) {
        // A closing connection is already on its way out; counting it would make the next admit()
        // shut down another one for the same place.
        if (c->closing) continue;
        ++live;
        if (c->phase == Phase::waiting && (longest == nullptr || c->since < longest->since))
            longest = c;
    }
    if (live < limits_.total) return true;
    if (longest == nullptr) return false;
    shut(*longest);
    return true;
}

ConnectionTable::Connection* ConnectionTable::opened(int fd, const PeerAddress& peer,
                                                     Clock::time_point now) {
    auto* c = new Connection{fd, peer.text, peer.loopback, Phase::waiting, now, false};
    std::lock_guard lock(mutex_);
    open_.insert(c);
    if (!peer.loopback) ++per_address_[peer.text];
    return c;
}

void ConnectionTable::closed(Connection* c) {
    if (c == nullptr) return;
    {
        std::lock_guard lock(mutex_);
        open_.erase(c);
        // Mirrors the increment in opened(); an entry that falls to 0 is erased, so the map holds
        // only addresses with open connections.
        if (!c->loopback) {
            const auto it = per_address_.find(c->address);
            if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
        }
    }
    delete c;
}

void ConnectionTable::set_phase(Connection* c, Phase phase, Clock::time_point now) {
    if (c == nullptr) return;
    std::lock_guard lock(mutex_);
    // Repeating answering or streaming keeps the start time, while waiting restarts it, so the
    // next request on a kept-alive connection gets a full deadline.
    if (c->phase == phase && phase != Phase::waiting) return;
    c->phase = phase;
    c->since = now;
}

std::size_t ConnectionTable::sweep(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (Connection* c : open_) {
        if (c->closing || c->phase != Phase::waiting) continue;
        if (now - c->since < limits_.request_deadline) continue;
        shut(*c);
        ++n;
    }
    return n;
}

// The caller holds mutex_.
void ConnectionTable::shut(Connection& c) {
    // The server closes the descriptor only after it told us (closed()), which takes the
    // mutex held here: the descriptor is still this connection's.
    c.closing = true;
    ++closed_by_table_;
    ::shutdown(c.fd, SHUT_RDWR);
}

std::size_t ConnectionTable::size() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

std::size_t ConnectionTable::closed_by_table() const {
    std::lock_guard lock(mutex_);
    return closed_by_table_;
}

}  // namespace tavorin
