// host/web/access_guard.h
// Who may talk to the web debugger. Its requests move outputs, so:
//  - every request names this server in Host (an address it is bound to, or a name given by
//    --allow-host): a page on another name that resolves here (DNS rebinding) is refused;
//  - a request with an Origin, or a browser's Sec-Fetch-Site of cross-site, must come from
//    this server's own origin;
//  - a request that changes state carries the per-start session secret in its cookie
//    (SameSite=Strict, HttpOnly: another page's request never has it) and is JSON;
//  - every request but the login form needs a login, on loopback too (another account on the
//    same machine is no more trusted than another machine): the access token given once,
//    which hands out the session cookie and a login cookie that outlives restarts (it is
//    derived from the token, so rotating the token logs every browser out). Only
//    --trust-loopback on a loopback address lets every local client in without one.
// Any thread; holds no lock across a request.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/net/endpoint.h"
#include "host/web/web_options.h"

namespace tavorin {

struct HttpRequest;

struct Refusal {
    int status;
    const char* code;  // one of error_code (http_server.h)
    std::string message;
};

class AccessGuard {
  public:
    // login_secret: the login cookie's value (see login_secret()).
    AccessGuard(const Endpoint& bind, const std::vector<std::string>& allow_hosts, bool tls,
                std::string secret, std::string login_secret, bool trust_loopback);

    // Host, Origin and Sec-Fetch-Site checks, for every request.
    std::optional<Refusal> check_origin(const HttpRequest& req) const;
    // Whether the request carries this start's session secret.
    bool has_session(const HttpRequest& req) const;
    // Whether the request may read: no login needed, or a session or login cookie.
    bool logged_in(const HttpRequest& req) const;
    // Checks for a request that changes state (POST): session secret and JSON body.
    std::optional<Refusal> check_change(const HttpRequest& req) const;

    // The port actually bound names the cookie (see session_cookie_name).
    void set_port(int port);
    const std::string& cookie_name() const { return cookie_name_; }

    bool login_required() const { return login_required_; }
    // The Set-Cookie values that hand out the session secret and the login.
    std::string session_cookie() const;
    std::string login_cookie() const;
    const std::set<std::string>& hosts() const { return hosts_; }

  private:
    std::string secret_;
    std::string login_secret_;
    std::string cookie_name_;
    std::string login_cookie_name_;
    bool tls_;
    bool login_required_;
    std::set<std::string> hosts_;  // lower case, without port or brackets
};

// The value of cookie `name` in the request's Cookie headers.
std::optional<std::string> cookie_value(const HttpRequest& req, const std::string& name);
// The login cookie's value for an access token: HMAC-SHA-256 of a fixed text under the token.
std::string login_secret(const std::string& token);

}  // namespace tavorin
