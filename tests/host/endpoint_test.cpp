// The service's addresses: the one grammar of --http, --sync-udp and --modbus, the wording of
// a refusal, binding, and the allow-list of --sync-allow and --modbus-allow.
#include "host/net/endpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"

namespace {

using tavorin::AllowList;
using tavorin::Endpoint;
using tavorin::parse_endpoint;

// Feeds address texts to parse_endpoint, which gives back either an endpoint or a reason, and to
// endpoint_option, which turns a refusal into a BadInput. The binding test opens real loopback
// sockets and compares the reported errors word for word. The allow-list tests turn plain host
// texts into socket addresses with peer() and ask AllowList about each one.
TEST(Endpoint, ParsesOneGrammarOrSaysWhy) {
    struct Case {
        const char* text;
        const char* parsed;  // to_string(), or nullptr: refused
        const char* why;     // part of the refusal
        bool loopback = false;
        bool any = false;
    } cases[] = {
        {"127.0.0.1:5000", "127.0.0.1:5000", "", true},
        {"127.9.0.1:0", "127.9.0.1:0", "", true},  // port 0: the system picks one
        {"0.0.0.0:5000", "0.0.0.0:5000", "", false, true},
        {"10.1.2.3:65535", "10.1.2.3:65535", ""},
        {":5000", "127.0.0.1:5000", "", true},  // loopback unless an address is given
        {"5000", "127.0.0.1:5000", "", true},
        {"[::1]:5000", "[::1]:5000", "", true},
        {"[::]:0", "[::]:0", "", false, true},
        {"[::ffff:127.0.0.1]:7", "[::ffff:127.0.0.1]:7", "", true},
        {"localhost:80", "127.0.0.1:80", "", true},  // no lookup: always the IPv4 loopback
        {"LocalHost:80", "127.0.0.1:80", "", true},
        {"10.1.2.3:65536", nullptr, "the port must be a number 0..65535"},
        {"10.1.2.3:-1", nullptr, "the port must be a number 0..65535"},
        {"10.1.2.3:", nullptr, "the port must be a number 0..65535"},
        {"10.1.2.3:50x", nullptr, "the port must be a number 0..65535"},
        {"10.1.2.3:000080", nullptr, "the port must be a number 0..65535"},
        {"70000", nullptr, "the port must be a number 0..65535"},
        {"nowhere", nullptr, "expected ADDR:PORT"},
        {"", nullptr, "expected ADDR:PORT"},
        {"::1:5000", nullptr, "an IPv6 address needs brackets"},
        {"[::1]5000", nullptr, "expected [IPV6]:PORT"},
        {"[127.0.0.1]:80", nullptr, "must be an IPv4 address, [IPv6] or a host name"},
        {"[plc]:80", nullptr, "must be an IPv4 address, [IPv6] or a host name"},
        // Not names, and never looked up: the resolver would read 10.1.2 as 10.1.0.2.
        {"10.1.2:5000", nullptr, "must be an IPv4 address, [IPv6] or a host name"},
        {"300.1.2.3:80", nullptr, "must be an IPv4 address, [IPv6] or a host name"},
        {"plc!:80", nullptr, "must be an IPv4 address, [IPv6] or a host name"},
        {"-plc.example:80", nullptr, "must be an IPv4 address, [IPv6] or a host name"},
        {"plc..example:80", nullptr, "must be an IPv4 address, [IPv6] or a host name"},
    };
    for (const Case& c : cases) {
        const auto p = parse_endpoint(c.text);
        // ASSERT, not EXPECT: on a mismatch the lines below would build a string from a null
        // parsed text or search for a reason that was never set.
        ASSERT_EQ(p.endpoint.has_value(), c.parsed != nullptr) << c.text << ": " << p.why;
        if (p.endpoint) {
            EXPECT_EQ(p.endpoint->to_string(), c.parsed) << c.text;
            EXPECT_EQ(p.endpoint->loopback(), c.loopback) << c.text;
            EXPECT_EQ(p.endpoint->any(), c.any) << c.text;
        } else {
            // Only a part of the reason is compared; the full wording with option and value is
            // pinned in the next test.
            EXPECT_NE(p.why.find(c.why), std::string::npos) << c.text << ": " << p.why;
        }
    }
}

TEST(Endpoint, RefusalNamesTheOptionAndTheValue) {
    try {
        tavorin::endpoint_option("--modbus", "10.1.2.3:99999");
        FAIL() << "accepted";
    } catch (const tavorin::BadInput& e) {
        EXPECT_STREQ(e.what(), "--modbus 10.1.2.3:99999: the port must be a number 0..65535");
    }
}

TEST(Endpoint, BindsPortZeroAndReportsAPortInUse) {
    // Stream and datagram sockets must both report a busy port in the same words.
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const Endpoint any_port = tavorin::endpoint_option("--x", "127.0.0.1:0");
        const int first = tavorin::bind_endpoint(any_port, "--x", {.type = type});
        // any_port still says port 0; the number the system picked is known only from the open
        // socket.
        const Endpoint bound = Endpoint::bound(first);
        EXPECT_NE(bound.port(), 0) << type;
        // first must stay open here, or the port would be free again. The close matters only if
        // the second bind wrongly succeeds, so that its descriptor does not leak.
        try {
            ::close(tavorin::bind_endpoint(bound, "--x", {.type = type}));
            // Unlike FAIL, this does not return, so first is still closed and the other socket
            // type still runs.
            ADD_FAILURE() << "a second socket bound " << bound.to_string() << ", type " << type;
        } catch (const tavorin::RuntimeFailure& e) {
            EXPECT_EQ(std::string(e.what()),
                      "--x " + bound.to_string() + ": cannot bind: Address already in use");
        }
        ::close(first);
    }
}

sockaddr_storage peer(const char* host) {
    const auto p = parse_endpoint(std::string("[") + host + "]:1");
    const auto v4 = parse_endpoint(std::string(host) + ":1");
    const auto& e = p.endpoint ? p.endpoint : v4.endpoint;
    EXPECT_TRUE(e) << host;
    // A host that parses neither way has already failed the test above; the zeroed address just
    // lets the table run on.
    return e ? e->storage : sockaddr_storage{};
}

TEST(AllowList, DefaultsToLoopbackElseExactAddresses) {
    const AllowList none;
    const AllowList one_v4("--a", {"127.0.0.1"});
    // Entries carry no port, and an IPv6 entry keeps its brackets, as describe() prints it.
    const AllowList mixed("--a", {"192.168.1.7", "[fe80::1]"});
    struct Case {
        const char* from;
        const AllowList* allow;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", &none, true},
        {"127.255.0.9", &none, true},
        {"::1", &none, true},
        {"::ffff:127.0.0.1", &none, true},  // IPv4 through a dual-stack socket
        {"128.0.0.1", &none, false},
        {"10.0.0.1", &none, false},
        {"::2", &none, false},
        {"127.0.0.1", &one_v4, true},
        {"127.0.0.2", &one_v4, false},
        {"::ffff:127.0.0.1", &one_v4, true},
        {"::1", &one_v4, false},
        {"192.168.1.7", &mixed, true},
        {"::ffff:192.168.1.7", &mixed, true},
        {"192.168.1.8", &mixed, false},
        {"fe80::1", &mixed, true},
        {"fe80::2", &mixed, false},
        {"127.0.0.1", &mixed, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.allow->allows(peer(c.from)), c.allowed) << c.from;
    EXPECT_EQ(none.describe(), "loopback");
    EXPECT_EQ(mixed.describe(), "192.168.1.7 [fe80::1]");
}

TEST(AllowList, RefusesAnEntryThatIsNoAddress) {
    // A host name, a short address, an address with a port, an unclosed bracket and nothing at
    // all. For the empty entry the message has the colon right after the option and a space.
    for (const char* entry : {"plc.example", "10.1.2", "127.0.0.1:502", "[10.0.0.1", ""}) {
        try {
            AllowList("--modbus-allow", {entry});
            ADD_FAILURE() << entry << " accepted";
        } catch (const tavorin::BadInput& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("--modbus-allow ") + entry + ": not an IPv4 or IPv6 address");
        }
    }
}

}  // namespace
