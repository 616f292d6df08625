/*
 * Converts between address text and socket addresses, and decides whether a datagram's source is
 * accepted. parse_endpoint splits off the port and leaves the host to parse_host, which tries IPv4
 * before IPv6; no name lookup takes place. The source test reduces addresses to IPv4 where it can,
 * so that one host compares equal whichever socket family reported it.
 */
#include "host/sync/udp_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace tavorin {
namespace {

// Accepts decimal digits alone: a sign, a space or trailing text fails. 70000 parses but exceeds
// 65535, and a number too large for unsigned sets the error code.
std::optional<uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// The IPv4 address an IPv4 or IPv4-mapped IPv6 address stands for.
std::optional<in_addr> as_ipv4(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_addr;
    if (a.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            // The last 4 of the 16 bytes hold the IPv4 address, already in network order as
            // in_addr keeps it, so they are copied unswapped.
            in_addr v4;
            std::memcpy(&v4, v6.s6_addr + 12, 4);
            return v4;
        }
    }
    return std::nullopt;
}

bool same_host(const sockaddr_storage& a, const sockaddr_storage& b) {
    auto a4 = as_ipv4(a), b4 = as_ipv4(b);
    // If only one side reduces to IPv4 the hosts differ. Past this line neither does, so the 16
    // address bytes decide, and the families are checked before those bytes are compared.
    if (a4 || b4) return a4 && b4 && a4->s_addr == b4->s_addr;
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    const in6_addr& b6 = reinterpret_cast<const sockaddr_in6&>(b).sin6_addr;
    return a.ss_family == AF_INET6 && b.ss_family == AF_INET6 &&
           std::memcmp(&a6, &b6, sizeof a6) == 0;
}

bool loopback(const sockaddr_storage& a) {
    if (auto v4 = as_ipv4(a)) return (ntohl(v4->s_addr) >> 24) == 127;
    return a.ss_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

}  // namespace

std::optional<UdpAddress> parse_host(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string host(text);
    UdpAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    // The family is set only after a successful parse. The port stays 0 from the zeroed storage
    // until parse_endpoint fills it in.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
        return out;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
        return out;
    }
    return std::nullopt;
}

std::optional<UdpAddress> parse_endpoint(std::string_view text) {
    std::string_view host = "127.0.0.1", port = text;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        // For [::1]:5000 the closing bracket is at 4, so the host is the 3 characters from 1 and
        // the port text starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.find(':') != colon) return std::nullopt;  // an IPv6 address needs brackets
        // With :5000 the colon is at 0 and the default host stays; a bare 5000 has no colon and
        // skips this branch.
        if (colon > 0) host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    auto address = parse_host(host);
    auto number = parse_port(port);
    if (!address || !number) return std::nullopt;
    // The port field belongs to the family parse_host found, and is stored in network order.
    if (address->family() == AF_INET) {
        reinterpret_cast<sockaddr_in&>(address->storage).sin_port = htons(*number);
    } else {
        reinterpret_cast<sockaddr_in6&>(address->storage).sin6_port = htons(*number);
    }
    return address;
}

std::string UdpAddress::to_string() const {
    // The question mark remains as the address if inet_ntop fails.
    char text[INET6_ADDRSTRLEN] = "?";
    if (family() == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    // Appended, not "[" + std::string: GCC 12 reports a false -Wrestrict inside
    // operator+(const char*, std::string&&) with a one-character literal at -O3 (GCC bug 105329).
    std::string out = "[";
    out += text;
    out += "]:";
    out += std::to_string(ntohs(v6.sin6_port));
    return out;
}

bool source_allowed(const sockaddr_storage& source, const std::vector<UdpAddress>& allow) {
    // An empty list does not mean everyone: it admits loopback sources alone.
    if (allow.empty()) return loopback(source);
    for (const UdpAddress& a : allow) {
        if (same_host(source, a.storage)) return true;
    }
    return false;
}

}  // namespace tavorin
