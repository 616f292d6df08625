// host/net/endpoint.h
// The service's network addresses, written one way for --http, --sync-udp and --modbus:
//   ADDR:PORT     ADDR an IPv4 literal or a host name; `localhost` is 127.0.0.1 without a
//                 lookup, another name is resolved once, its first IPv4 address preferred
//   [IPV6]:PORT   an IPv6 literal, in brackets since it has colons of its own
//   :PORT, PORT   the loopback address 127.0.0.1
// PORT is 0..65535; 0 lets the system choose a free one. A refused value is reported as
// "OPTION VALUE: why" wherever it was given.
//
// And the one allow-list of peers, for --sync-allow and --modbus-allow: numeric addresses;
// an empty list lets in this machine only (127.0.0.0/8 and ::1). An IPv4 peer seen through an
// IPv6 socket (::ffff:a.b.c.d) counts as its IPv4 address.
//
// Everything here may be called from any thread; parsing a host name blocks on the resolver.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

struct Endpoint {
    sockaddr_storage storage{};  // sockaddr_in or sockaddr_in6, port included
    socklen_t length = 0;
    std::string name;  // the host name as written, lower case; empty for a literal

    int family() const { return storage.ss_family; }
    bool ipv6() const { return family() == AF_INET6; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    uint16_t port() const;
    void set_port(uint16_t port);
    bool loopback() const;          // 127.0.0.0/8, ::1 or ::ffff:127.x.y.z
    bool any() const;               // 0.0.0.0 or ::
    std::string host() const;       // the numeric address: "127.0.0.1", "::1"
    std::string to_string() const;  // "127.0.0.1:5000", "[::1]:5000"

    // The address of a peer or of a bound socket; empty (family AF_UNSPEC) when it is neither
    // IPv4 nor IPv6 or `length` is short.
    static Endpoint of(const sockaddr* address, socklen_t length);
    // The address a socket is bound to, with the port the system chose for port 0.
    static Endpoint bound(int fd);
};

// Parses `text` in the grammar above: the endpoint, or why it is refused ("the port must be a
// number 0..65535"), to be shown as option_error() words it.
struct ParsedEndpoint {
    std::optional<Endpoint> endpoint;
    std::string why;
};
ParsedEndpoint parse_endpoint(std::string_view text);

// As parse_endpoint; throws BadInput worded by option_error() when refused.
Endpoint endpoint_option(std::string_view option, std::string_view text);

// The wording of every refused address value: "OPTION VALUE: why".
std::string option_error(std::string_view option, std::string_view value, std::string_view why);

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to `at`, close-on-exec and
// non-blocking; a stream socket also listens with `backlog`, and takes SO_REUSEADDR so that a
// restart finds its port free at once (a datagram socket does not: there it would let two
// services share the port). An IPv6 socket takes IPv4 peers too unless `v6_only`. Throws
// RuntimeFailure "OPTION ADDR:PORT: cannot bind: why".
struct BindSettings {
    int type = SOCK_STREAM;
    int backlog = SOMAXCONN;
    bool v6_only = false;
};
int bind_endpoint(const Endpoint& at, std::string_view option, const BindSettings& settings);

class AllowList {
  public:
    AllowList() = default;  // this machine only
    // Exactly the addresses named (IPv4 or IPv6 literals, brackets optional); throws BadInput
    // worded by option_error() for an entry that is not one.
    AllowList(std::string_view option, const std::vector<std::string>& entries);

    // Whether a numeric address is a valid entry: nullopt when it is, else why not.
    static std::optional<std::string> refusal(std::string_view entry);

    bool allows(const sockaddr* peer, socklen_t length) const;
    bool allows(const sockaddr_storage& peer) const {
        return allows(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    }
    // "loopback" or the entries as given, for the banner.
    std::string describe() const;

  private:
    using Address = std::array<unsigned char, 16>;  // IPv6 form; IPv4 as ::ffff:a.b.c.d
    std::vector<Address> allowed_;
    std::vector<std::string> names_;
};

}  // namespace tavorin
