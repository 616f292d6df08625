// The web server's bookkeeping on its own, with the time given: the login throttle per address
// and per network, the one-time login links, and the connection table's limits, deadline and
// choice of what to close when full.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/web/connection_table.h"
#include "host/web/login_throttle.h"

namespace {

using namespace std::chrono;
using tavorin::ConnectionTable;
using tavorin::LoginNonces;
using tavorin::LoginThrottle;
using tavorin::PeerAddress;

TEST(LoginThrottle, NetworksAreTheSlash24AndSlash64) {
    EXPECT_EQ(LoginThrottle::network_of("10.1.2.3"), "10.1.2.0/24");
    EXPECT_EQ(LoginThrottle::network_of("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginThrottle::network_of("not an address"), "not an address");
}

TEST(LoginThrottle, ManyAddressesOfOneNetworkGetNoMoreTriesThanOneButOthersAreUnaffected) {
    LoginThrottle t;
    const auto now = LoginThrottle::Clock::now();
    int checked = 0;
    const auto wrong = [&] {
        ++checked;
        return false;
    };
    // 200 addresses of one /24 at the same moment: a few free failures, then the network
    // waits and the token is no longer even looked at.
    for (int i = 0; i < 200; ++i) t.attempt("192.0.2." + std::to_string(i % 250), now, wrong);
    EXPECT_EQ(checked, static_cast<int>(LoginThrottle::kFreePerNetwork) + 1);
    const auto held = t.attempt("192.0.2.251", now, [] { return true; });
    EXPECT_FALSE(held.tried);
    EXPECT_GE(held.wait, seconds(1));
    // Never everyone: another network, IPv6 or IPv4, is asked as if nothing happened.
    EXPECT_TRUE(t.attempt("198.51.100.7", now, [] { return true; }).correct);
    EXPECT_TRUE(t.attempt("2001:db8::1", now, [] { return true; }).correct);
    // And the network may try again once its delay is over.
    EXPECT_TRUE(t.attempt("192.0.2.251", now + held.wait, [] { return true; }).correct);
}

TEST(LoginThrottle, OneAddressWaitsLongerWithEachFailure) {
    LoginThrottle t;
    auto now = LoginThrottle::Clock::now();
    std::vector<long> waits;
    for (int i = 0; i < 4; ++i) {
        const auto v = t.attempt("2001:db8::5", now, [] { return false; });
        ASSERT_TRUE(v.tried);
        waits.push_back(static_cast<long>(duration_cast<seconds>(v.wait).count()));
        EXPECT_FALSE(
            t.attempt("2001:db8::5", now + v.wait - milliseconds(1), [] { return true; }).tried);
        now += v.wait;
    }
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8}));
}

TEST(LoginNonces, EachWorksOnceAndOnlyWithinAMinute) {
    LoginNonces n;
    const auto now = LoginNonces::Clock::now();
    const std::string a = n.make(now);
    const std::string b = n.make(now);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(n.take(a, now + seconds(59)));
    EXPECT_FALSE(n.take(a, now + seconds(59))) << "once only";
    EXPECT_FALSE(n.take(b, now + seconds(60))) << "expired";
    EXPECT_FALSE(n.take("", now));
    EXPECT_FALSE(n.take("0123", now));
}

// A connected socket pair per connection, so that the table's shutdown() is seen.
struct Peer {
    Peer() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~Peer() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    bool shut_down() const {
        char c;
        return ::recv(fds[1], &c, 1, MSG_DONTWAIT) == 0;
    }
    int fds[2] = {-1, -1};
};

TEST(ConnectionTable, AnAddressOffLoopbackGetsItsShareLoopbackTheTotal) {
    ConnectionTable t({.total = 100, .per_address = 2, .request_deadline = seconds(10)});
    const auto now = ConnectionTable::Clock::now();
    const PeerAddress remote{"192.0.2.9", false};
    const PeerAddress local{"127.0.0.1", true};
    Peer p[6];
    ASSERT_TRUE(t.admit(remote, now));
    auto* a = t.opened(p[0].fds[0], remote, now);
    ASSERT_TRUE(t.admit(remote, now));
    t.opened(p[1].fds[0], remote, now);
    EXPECT_FALSE(t.admit(remote, now)) << "its share is two";
    EXPECT_TRUE(t.admit({"192.0.2.10", false}, now)) << "another address has its own";
    for (int i = 2; i < 6; ++i) {
        ASSERT_TRUE(t.admit(local, now));
        t.opened(p[i].fds[0], local, now);
    }
    t.closed(a);
    EXPECT_TRUE(t.admit(remote, now)) << "a closed one gives its place back";
}

TEST(ConnectionTable, WhenFullTheLongestWaitingGoesFirstNeverOneBeingAnswered) {
    ConnectionTable t({.total = 3, .per_address = 16, .request_deadline = seconds(10)});
    const auto t0 = ConnectionTable::Clock::now();
    const PeerAddress local{"127.0.0.1", true};
    Peer oldest, answering, newer, streaming;
    auto* o = t.opened(oldest.fds[0], local, t0);
    auto* a = t.opened(answering.fds[0], local, t0 - seconds(5));
    t.set_phase(a, ConnectionTable::Phase::answering, t0);
    t.opened(newer.fds[0], local, t0 + seconds(1));
    ASSERT_TRUE(t.admit(local, t0 + seconds(2)));
    EXPECT_TRUE(oldest.shut_down());
    EXPECT_FALSE(answering.shut_down());
    EXPECT_FALSE(newer.shut_down());
    t.closed(o);
    auto* s = t.opened(streaming.fds[0], local, t0);
    t.set_phase(s, ConnectionTable::Phase::streaming, t0);
    ASSERT_TRUE(t.admit(local, t0 + seconds(3)));
    EXPECT_TRUE(newer.shut_down()) << "the only one waiting";
    EXPECT_FALSE(streaming.shut_down());
    EXPECT_FALSE(answering.shut_down());
}

TEST(ConnectionTable, ARequestPastItsDeadlineIsClosedAKeptAliveOneStartsAnew) {
    ConnectionTable t({.total = 10, .per_address = 16, .request_deadline = seconds(10)});
    const auto t0 = ConnectionTable::Clock::now();
    const PeerAddress local{"127.0.0.1", true};
    Peer slow, kept, answering;
    t.opened(slow.fds[0], local, t0);
    auto* k = t.opened(kept.fds[0], local, t0);
    auto* a = t.opened(answering.fds[0], local, t0);
    t.set_phase(a, ConnectionTable::Phase::answering, t0);
    // The kept-alive connection finished a request at 8 s: its next one has until 18 s.
    t.set_phase(k, ConnectionTable::Phase::waiting, t0 + seconds(8));
    EXPECT_EQ(t.sweep(t0 + seconds(9)), 0u);
    EXPECT_EQ(t.sweep(t0 + seconds(10)), 1u);
    EXPECT_TRUE(slow.shut_down());
    EXPECT_FALSE(kept.shut_down());
    EXPECT_EQ(t.sweep(t0 + seconds(18)), 1u);
    EXPECT_TRUE(kept.shut_down());
    EXPECT_FALSE(answering.shut_down());
}

}  // namespace
