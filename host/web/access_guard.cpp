/*
 * Judges a request by its headers alone. The constructor settles which host names count as this
 * server and whether a login is needed; the const checks then compare each request with that.
 * check_origin looks at where a request comes from, logged_in at whether it may read, check_change
 * at whether it may alter state, and an empty optional means the check passed. The cookie names
 * are empty until set_port gives them the port, so it has to run before the cookie checks and the
 * Set-Cookie builders.
 */
#include "host/web/access_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "host/web/http_message.h"
#include "host/web/http_server.h"
#include "host/web/secrets.h"

namespace tavorin {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Every address of this machine's interfaces, for a server bound to all of them.
void add_interface_addresses(std::set<std::string>& hosts) {
    ifaddrs* list = nullptr;
    // On failure the set just lacks the interface addresses; the other names the constructor adds
    // still work.
    if (::getifaddrs(&list) != 0) return;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface without an address is listed with a null pointer, which the family test
        // below would dereference.
        if (a->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) hosts.insert(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) hosts.insert(text);
        }
    }
    ::freeifaddrs(list);
}

// Strips spaces and tabs at both ends. Blank text has no first character to keep and gives an
// empty string; substr from npos would throw.
std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

AccessGuard::AccessGuard(const Endpoint& bind, const std::vector<std::string>& allow_hosts,
                         bool tls, std::string secret, std::string login_secret,
                         bool trust_loopback)
    : secret_(std::move(secret)),
      login_secret_(std::move(login_secret)),
      tls_(tls),
      login_required_(!(bind.loopback() && trust_loopback)) {
    hosts_.insert(bind.host());
    if (!bind.name.empty()) hosts_.insert(bind.name);
    // A server bound to all addresses is reached through loopback too, so localhost names it in
    // both cases.
    if (bind.loopback() || bind.any()) hosts_.insert("localhost");
    if (bind.any()) {
        add_interface_addresses(hosts_);
        // The last byte stays zero, since gethostname need not terminate a name it had to cut.
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
            hosts_.insert(lower(name));
    }
    // host_part is applied here as it is to the Host header in check_origin, so both sides compare
    // in the same form.
    for (const auto& h : allow_hosts) hosts_.insert(host_part(h));
}

// Browsers do not keep cookies apart by port, so the port goes into the name: two servers on one
// host would otherwise overwrite each other's cookies. Port 8080 gives tavorin_login_8080.
void AccessGuard::set_port(int port) {
    cookie_name_ = session_cookie_name(port);
    login_cookie_name_ = "tavorin_login_" + std::to_string(port);
}

std::optional<Refusal> AccessGuard::check_origin(const HttpRequest& req) const {
    const std::string host = req.header("Host");
    if (host.empty()) return Refusal{403, error_code::no_host, "the request names no Host"};
    if (!hosts_.contains(host_part(host)))
        return Refusal{403, error_code::foreign_host,
                       "Host " + host + " is not a name of this server (--allow-host adds one)"};
    if (req.has_header("Origin")) {
        const std::string origin = req.header("Origin");
        const std::string own = std::string(tls_ ? "https://" : "http://") + lower(host);
        if (lower(origin) != own)
            return Refusal{403, error_code::foreign_origin,
                           "Origin " + origin + " is not this server"};
    }
    if (lower(req.header("Sec-Fetch-Site")) == "cross-site")
        return Refusal{403, error_code::cross_site, "requests from another site are refused"};
    return std::nullopt;
}

bool AccessGuard::has_session(const HttpRequest& req) const {
    const auto value = cookie_value(req, cookie_name_);
    return value && same_secret(*value, secret_);
}

bool AccessGuard::logged_in(const HttpRequest& req) const {
    if (!login_required_ || has_session(req)) return true;
    const auto value = cookie_value(req, login_cookie_name_);
    return value && same_secret(*value, login_secret_);
}

// A login cookie is not enough here, though logged_in accepts it: a browser that has only that one
// can read but must get the session cookie before it changes anything.
std::optional<Refusal> AccessGuard::check_change(const HttpRequest& req) const {
    if (!has_session(req))
        return Refusal{403, error_code::session_expired,
                       "missing or stale session secret: reload the page (or use ctl)"};
    const std::string type = lower(req.header("Content-Type"));
    // Parameters are cut off, so "application/json; charset=utf-8" passes; without a semicolon
    // find gives npos and the whole text is compared. An HTML form cannot send this type.
    if (type.substr(0, type.find(';')) != "application/json")
        return Refusal{415, error_code::not_json,
                       "requests that change state must be application/json"};
    return std::nullopt;
}

std::string AccessGuard::session_cookie() const {
    std::string c = cookie_name_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
    // Set only with TLS, as browsers do not send a Secure cookie back over plain HTTP.
    if (tls_) c += "; Secure";
    return c;
}

std::string AccessGuard::login_cookie() const {
    std::string c =
        login_cookie_name_ + "=" + login_secret_ + "; Path=/; HttpOnly; SameSite=Strict";
    if (tls_) c += "; Secure";
    return c;
}

std::string login_secret(const std::string& token) {
    static const char text[] = "tavorin-plc web login";
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The length leaves out the text's closing zero byte; counting it would change the value and
    // void the login cookies already handed out.
    HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
         reinterpret_cast<const unsigned char*>(text), sizeof text - 1, mac, &len);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0xa7 becomes "a7", so the 32 bytes of SHA-256 give 64 digits.
        hex += digits[mac[i] >> 4];
        hex += digits[mac[i] & 15];
    }
    return hex;
}

// Searches the Cookie headers in order and returns the first pair with that name, even when a
// later one repeats it.
std::optional<std::string> cookie_value(const HttpRequest& req, const std::string& name) {
    const auto [first, last] = req.headers.equal_range("Cookie");
    for (auto it = first; it != last; ++it) {
        const std::string& header = it->second;
        std::size_t pos = 0;
        // In "a=1; b=2" (8 characters) the first pair ends at 3 and pos becomes 4; the second ends
        // at 8 and pos becomes 9, past the size, which ends the loop.
        while (pos <= header.size()) {
            const auto end = std::min(header.find(';', pos), header.size());
            const std::string pair = header.substr(pos, end - pos);
            // Splits at the first equals sign, so a value may contain more of them; a pair without
            // one is skipped.
            const auto eq = pair.find('=');
            if (eq != std::string::npos && trim(pair.substr(0, eq)) == name)
                return trim(pair.substr(eq + 1));
            pos = end + 1;
        }
    }
    return std::nullopt;
}

}  // namespace tavorin
