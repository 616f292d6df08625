/*
 * Decides by source address whether a peer may connect. Each address, from the list or from a
 * socket, is first brought into the same 16-byte form, so one comparison serves IPv4, IPv6 and
 * IPv4 peers on an IPv6 socket. The list is parsed once, in the constructor.
 */
#include "host/modbus/source_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "host/errors.h"

namespace tavorin {

namespace {

using Address = std::array<unsigned char, 16>;

// The address is already in network byte order, so a plain copy puts its first number in byte 12,
// where is_loopback looks for 127.
Address mapped_v4(const in_addr& a) {
    Address out{};
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &a, 4);
    return out;
}

bool is_mapped_v4(const Address& a) {
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.data(), prefix, 12) == 0;
}

bool is_loopback(const Address& a) {
    if (is_mapped_v4(a)) return a[12] == 127;
    Address one{};
    one[15] = 1;
    return a == one;
}

}  // namespace

SourceFilter::SourceFilter(const std::vector<std::string>& allowed) : names_(allowed) {
    for (const std::string& name : allowed) {
        in_addr v4{};
        in6_addr v6{};
        // inet_pton takes numeric literals and looks up no host names; it returns 1 only on
        // success.
        if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
            allowed_.push_back(mapped_v4(v4));
        } else if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
            Address a;
            std::memcpy(a.data(), &v6, 16);
            allowed_.push_back(a);
        } else {
            throw BadInput("--modbus-allow: " + name + " is not an IPv4 or IPv6 address");
        }
    }
}

bool SourceFilter::allows(const sockaddr* peer, socklen_t length) const {
    Address a{};
    // The length is tested before the cast, so a short address is refused, not read past its end.
    if (peer->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        a = mapped_v4(reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    } else if (peer->sa_family == AF_INET6 &&
               length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, 16);
    } else {
        return false;
    }
    // A non-empty list replaces the default: loopback must then be named to get in.
    if (allowed_.empty()) return is_loopback(a);
    return std::find(allowed_.begin(), allowed_.end(), a) != allowed_.end();
}

std::string SourceFilter::describe() const {
    if (names_.empty()) return "loopback";
    std::string out;
    for (const std::string& n : names_) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace tavorin
