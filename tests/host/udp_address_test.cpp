// The sync options' addresses: endpoints as written on the command line, and which sources the
// allow-list lets through.
#include "host/sync/udp_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tavorin::parse_endpoint;
using tavorin::parse_host;
using tavorin::source_allowed;
using tavorin::UdpAddress;

// Checks by table how address text becomes an endpoint and how a sender is matched against an
// allow-list. Endpoints are compared through to_string(), so the defaults filled in by parsing are
// visible in the result. The second test builds its senders and its lists with parse_host, and
// therefore relies on that parsing to work before source_allowed is judged.
TEST(UdpEndpoint, ParsesAddressAndPortOrRefuses) {
    struct Case {
        const char* text;
        std::optional<std::string> parsed;  // to_string(); nullopt: refused
    } cases[] = {
        {"127.0.0.1:5000", "127.0.0.1:5000"},
        {"0.0.0.0:5000", "0.0.0.0:5000"},
        {":5000", "127.0.0.1:5000"},  // the bind address is loopback unless given
        {"5000", "127.0.0.1:5000"},
        {"[::1]:5000", "[::1]:5000"},
        {"[::]:0", "[::]:0"},
        {"10.1.2.3:65535", "10.1.2.3:65535"},
        {"10.1.2.3:65536", std::nullopt},
        {"10.1.2.3:-1", std::nullopt},
        {"10.1.2.3:", std::nullopt},
        {"10.1.2.3:50x", std::nullopt},
        {"10.1.2:5000", std::nullopt},
        {"::1:5000", std::nullopt},  // an IPv6 address needs its brackets
        {"[::1]5000", std::nullopt},
        {"localhost:5000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto endpoint = parse_endpoint(c.text);
        // An assertion, because the expected text is dereferenced once the endpoint is known to
        // exist. The two must agree on being present or absent.
        ASSERT_EQ(endpoint.has_value(), c.parsed.has_value()) << c.text;
        if (endpoint) {
            EXPECT_EQ(endpoint->to_string(), *c.parsed) << c.text;
        }
    }
}

// Turns a literal address into the socket form in which a datagram's sender arrives. A text that
// does not parse is recorded as a failure and gives zeroed storage, since a fatal assertion cannot
// be used in a function that returns a value.
sockaddr_storage source(const char* host) {
    auto parsed = parse_host(host);
    EXPECT_TRUE(parsed) << host;
    return parsed ? parsed->storage : sockaddr_storage{};
}

TEST(UdpAllowList, DefaultsToLoopbackElseExactAddresses) {
    std::vector<UdpAddress> none;
    std::vector<UdpAddress> one_v4 = {*parse_host("127.0.0.1")};
    std::vector<UdpAddress> mixed = {*parse_host("192.168.1.7"), *parse_host("fe80::1")};
    struct Case {
        const char* from;
        const std::vector<UdpAddress>* allow;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", &none, true},
        {"127.0.0.2", &none, true},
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
    for (const Case& c : cases) {
        EXPECT_EQ(source_allowed(source(c.from), *c.allow), c.allowed) << c.from;
    }
}

}  // namespace
