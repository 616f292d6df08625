// host/web/access_guard.h
// Who may talk to the web debugger. Its requests move outputs, so:
//  - every request names this server in Host (an address it is bound to, or a name given by
//    --allow-host): a page on another name that resolves here (DNS rebinding) is refused;
//  - a request with an Origin, or a browser's Sec-Fetch-Site of cross-site, must come from
//    this server's own origin;
//  - a request that changes state carries the per-start session secret in its cookie
//    (SameSite=Strict, HttpOnly: another page's request never has it) and is JSON;
//  - bound off loopback, every request needs the cookie, which a login with the access token
//    hands out.
// Any thread; holds no lock across a request.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/web/web_options.h"

namespace httplib {
struct Request;
}

namespace tavorin {

struct Refusal {
    int status;
    std::string message;
};

class AccessGuard {
  public:
    AccessGuard(const BindAddress& bind, const std::vector<std::string>& allow_hosts, bool tls,
                std::string secret);

    // Host, Origin and Sec-Fetch-Site checks, for every request.
    std::optional<Refusal> check_origin(const httplib::Request& req) const;
    // Whether the request carries this start's session secret.
    bool has_session(const httplib::Request& req) const;
    // Checks for a request that changes state (POST): session secret and JSON body.
    std::optional<Refusal> check_change(const httplib::Request& req) const;

    // The port actually bound names the cookie (see session_cookie_name).
    void set_port(int port);
    const std::string& cookie_name() const { return cookie_name_; }

    bool login_required() const { return login_required_; }
    // The Set-Cookie value that hands out the session secret.
    std::string session_cookie() const;
    const std::set<std::string>& hosts() const { return hosts_; }

  private:
    std::string secret_;
    std::string cookie_name_;
    bool tls_;
    bool login_required_;
    std::set<std::string> hosts_;  // lower case, without port or brackets
};

// The value of cookie `name` in the request's Cookie headers.
std::optional<std::string> cookie_value(const httplib::Request& req, const std::string& name);

}  // namespace tavorin
