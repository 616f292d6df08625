// Numeric IPv4/IPv6 addresses and ports as the sync options write them, and the allow-list test
// of a datagram's source.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

struct UdpAddress {
    sockaddr_storage storage{};  // sockaddr_in or sockaddr_in6, port included
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    // "127.0.0.1:5000", "[::1]:5000"
    std::string to_string() const;
};

// "ADDR:PORT", "[IPv6]:PORT", ":PORT" or "PORT" (the last two bind the loopback address
// 127.0.0.1). PORT 0..65535, 0 for any free port. Numeric addresses only. nullopt if malformed.
std::optional<UdpAddress> parse_endpoint(std::string_view text);

// One address without a port: "127.0.0.1", "::1". nullopt if malformed.
std::optional<UdpAddress> parse_host(std::string_view text);

// Whether a datagram from `source` is accepted: with an empty list any loopback address
// (127.0.0.0/8, ::1), else exactly one of the listed addresses. An IPv4 source seen through
// an IPv6 socket (::ffff:a.b.c.d) counts as the IPv4 address. Ports are not compared.
bool source_allowed(const sockaddr_storage& source, const std::vector<UdpAddress>& allow);

}  // namespace tavorin
