/*
 * Turns address options into socket addresses, binds sockets to them and decides which peers may
 * talk to the service. Text goes through parse_endpoint(), which splits host from port, tries the
 * host as a numeric literal and only then asks the resolver; the port is filled in last.
 * endpoint_option() and bind_endpoint() turn failures into exceptions with the option's name in
 * the text. Loopback tests and the allow-list compare addresses in one 16-byte IPv6 form, so both
 * families share the same code.
 */
#include "host/net/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "host/errors.h"

namespace tavorin {

namespace {

constexpr const char* kBadPort = "the port must be a number 0..65535";
constexpr const char* kBadAddress = "the address must be an IPv4 address, [IPv6] or a host name";

std::optional<uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading space, and the end check refuses trailing text such as
    // "80x". The length limit also refuses padded numbers: "000080" has six characters.
    if (text.empty() || text.size() > 5 || error != std::errc() ||
        end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host name as DNS spells one: labels of letters, digits and inner hyphens. A last label of
// digits alone is no name but a mistyped IPv4 address ("10.1.2"), which the resolver would
// otherwise read in the old shorthand as 10.1.0.2.
bool host_name(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    std::string_view last;
    // One pass per label. The text after the last dot is checked too, so "a..b" and "host." are
    // both refused for an empty label.
    for (std::size_t start = 0;;) {
        const std::size_t dot = s.find('.', start);
        const std::string_view label =
            s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return !all_digits(last);
}

std::optional<Endpoint> literal(const std::string& host) {
    Endpoint e;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&e.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.storage);
    // inet_pton writes straight into the storage and returns 1 only for a complete address, so
    // "10.1.2" is no IPv4 literal here. The port stays 0 and the name empty for the caller to
    // fill.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        e.length = sizeof(sockaddr_in);
        return e;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        e.length = sizeof(sockaddr_in6);
        return e;
    }
    return std::nullopt;
}

// The name's first IPv4 address, else its first IPv6 one; or why there is none.
ParsedEndpoint resolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    const int failed = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (failed != 0) return {std::nullopt, "cannot resolve " + name + ": " + gai_strerror(failed)};
    const addrinfo* chosen = nullptr;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        // An IPv6 choice gives way to the first IPv4 entry, and an IPv4 choice is kept: for v6a,
        // v4a, v4b the result is v4a.
        if (chosen == nullptr || (a->ai_family == AF_INET && chosen->ai_family != AF_INET))
            chosen = a;
    }
    ParsedEndpoint out;
    if (chosen != nullptr) {
        // Copied out of the list, so the endpoint outlives freeaddrinfo() below.
        Endpoint e = Endpoint::of(chosen->ai_addr, chosen->ai_addrlen);
        e.name = name;
        out.endpoint = e;
    } else {
        out.why = "cannot resolve " + name + ": no IPv4 or IPv6 address";
    }
    ::freeaddrinfo(list);
    return out;
}

// The IPv6 form of an IPv4 or IPv6 address (IPv4 as ::ffff:a.b.c.d); nullopt for another
// family or a short length.
std::optional<std::array<unsigned char, 16>> as_v6(const sockaddr* a, socklen_t length) {
    std::array<unsigned char, 16> out{};
    if (a->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        out[10] = 0xff;
        out[11] = 0xff;
        std::memcpy(out.data() + 12, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
        return out;
    }
    if (a->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        // Only the address is taken; port and scope are left out, so they play no part in
        // comparisons.
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

bool mapped_v4(const std::array<unsigned char, 16>& a) {
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.data(), prefix, sizeof prefix) == 0;
}

bool loopback_v6(const std::array<unsigned char, 16>& a) {
    if (mapped_v4(a)) return a[12] == 127;
    std::array<unsigned char, 16> one{};
    one[15] = 1;
    return a == one;
}

}  // namespace

uint16_t Endpoint::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return 0;
}

void Endpoint::set_port(uint16_t port) {
    // An endpoint without an IPv4 or IPv6 family is left unchanged, and port() reads 0 from it.
    if (family() == AF_INET) reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(port);
    if (family() == AF_INET6) reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(port);
}

bool Endpoint::loopback() const {
    const auto a = as_v6(get(), length);
    return a && loopback_v6(*a);
}

bool Endpoint::any() const {
    const auto a = as_v6(get(), length);
    if (!a) return false;
    if (family() == AF_INET)
        return (*a)[12] == 0 && (*a)[13] == 0 && (*a)[14] == 0 && (*a)[15] == 0;
    return *a == std::array<unsigned char, 16>{};
}

std::string Endpoint::host() const {
    // The "?" stays when the endpoint is of neither family.
    char text[INET6_ADDRSTRLEN] = "?";
    if (family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, text,
                  sizeof text);
    if (family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text,
                  sizeof text);
    return text;
}

std::string Endpoint::to_string() const {
    if (!ipv6()) return host() + ":" + std::to_string(port());
    // Appended, not "[" + std::string: GCC 12 reports a false -Wrestrict inside
    // operator+(const char*, std::string&&) with a one-character literal at -O3 (GCC bug 105329).
    std::string out = "[";
    out += host();
    out += "]:";
    out += std::to_string(port());
    return out;
}

Endpoint Endpoint::of(const sockaddr* address, socklen_t length) {
    Endpoint e;
    // The length kept is that of the address structure, not the one passed in: callers may pass
    // the size of a whole sockaddr_storage, and bind() later gets the exact size.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        e.length = sizeof(sockaddr_in);
    else if (address->sa_family == AF_INET6 &&
             length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
        e.length = sizeof(sockaddr_in6);
    else
        return e;
    std::memcpy(&e.storage, address, e.length);
    return e;
}

Endpoint Endpoint::bound(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A failed query gives an empty endpoint, with family AF_UNSPEC and port 0, not an exception.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return of(reinterpret_cast<const sockaddr*>(&address), length);
}

ParsedEndpoint parse_endpoint(std::string_view text) {
    std::string host = "127.0.0.1";
    std::string_view port = text;
    bool bracketed = false;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return {std::nullopt, "expected [IPV6]:PORT"};
        // For "[::1]:502" the "]:" is found at 4, so the host is the three characters from 1 and
        // the port starts at 6.
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        bracketed = true;
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        // First and last colon differ when there is more than one, as in "::1:502", where the port
        // could not be told from the address.
        if (text.find(':') != colon)
            return {std::nullopt, "an IPv6 address needs brackets: [IPV6]:PORT"};
        // With nothing before the colon, as in ":502", the default host stays.
        if (colon > 0) host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    } else if (!all_digits(text)) {
        return {std::nullopt, "expected ADDR:PORT, [IPV6]:PORT or PORT"};
    }
    // Checked before the host, so a bad port is refused without waiting for a name lookup.
    const auto number = parse_port(port);
    if (!number) return {std::nullopt, kBadPort};
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    ParsedEndpoint out;
    if (host == "localhost") {
        out.endpoint = literal("127.0.0.1");
        out.endpoint->name = host;
    } else if (auto e = literal(host); e && (bracketed == e->ipv6())) {
        out.endpoint = e;
    } else if (!bracketed && !e && host_name(host)) {
        out = resolve(host);
    } else {
        out.why = kBadAddress;
    }
    // Set last, because literal() and resolve() both leave the port 0.
    if (out.endpoint) out.endpoint->set_port(*number);
    return out;
}

std::string option_error(std::string_view option, std::string_view value, std::string_view why) {
    std::string out(option);
    out += ' ';
    out += value;
    out += ": ";
    out += why;
    return out;
}

Endpoint endpoint_option(std::string_view option, std::string_view text) {
    ParsedEndpoint parsed = parse_endpoint(text);
    if (!parsed.endpoint) throw BadInput(option_error(option, text, parsed.why));
    return *parsed.endpoint;
}

int bind_endpoint(const Endpoint& at, std::string_view option, const BindSettings& settings) {
    const int fd = ::socket(at.family(), settings.type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Takes the error number as an argument so that errno is read before close() can change it. It
    // returns the exception, leaving the throw to the caller, and closes the socket if there is
    // one.
    const auto fail = [&](int error) {
        if (fd >= 0) ::close(fd);
        return RuntimeFailure(option_error(option, at.to_string(),
                                           std::string("cannot bind: ") + std::strerror(error)));
    };
    if (fd < 0) throw fail(errno);
    const int yes = 1;
    const int no = 0;
    // Only SO_REUSEADDR: with SO_REUSEPORT a second service would share the port.
    if (settings.type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Set either way, since the system's default for this option can be configured; it has to come
    // before bind().
    if (at.ipv6())
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, settings.v6_only ? &yes : &no, sizeof yes);
    if (::bind(fd, at.get(), at.length) != 0) throw fail(errno);
    if (settings.type == SOCK_STREAM && ::listen(fd, settings.backlog) != 0) throw fail(errno);
    // The caller owns the descriptor from here and has to close it.
    return fd;
}

std::optional<std::string> AllowList::refusal(std::string_view entry) {
    std::string_view bare = entry;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    // Brackets are stripped as a pair only, so "[::1" is refused, and so is "[]", whose inside is
    // empty.
    if (literal(std::string(bare))) return std::nullopt;
    return std::string("not an IPv4 or IPv6 address");
}

AllowList::AllowList(std::string_view option, const std::vector<std::string>& entries)
    : names_(entries) {
    for (const std::string& entry : entries) {
        // Has to come first: front() and the two dereferences below rely on the entry being a
        // non-empty, valid literal.
        if (auto why = refusal(entry)) throw BadInput(option_error(option, entry, *why));
        std::string_view bare = entry;
        if (bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
        const Endpoint e = *literal(std::string(bare));
        allowed_.push_back(*as_v6(e.get(), e.length));
    }
}

bool AllowList::allows(const sockaddr* peer, socklen_t length) const {
    const auto a = as_v6(peer, length);
    if (!a) return false;
    if (allowed_.empty()) return loopback_v6(*a);
    return std::find(allowed_.begin(), allowed_.end(), *a) != allowed_.end();
}

std::string AllowList::describe() const {
    if (names_.empty()) return "loopback";
    std::string out;
    for (const std::string& n : names_) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace tavorin
