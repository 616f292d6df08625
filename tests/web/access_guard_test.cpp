// Who may talk to the web debugger, request by request: the Host and Origin checks that stop
// DNS rebinding and other sites' pages, and the session and login cookies that gate reading
// and changing.
#include "host/web/access_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/net/endpoint.h"
#include "host/web/http_message.h"
#include "host/web/secrets.h"

namespace tavorin {
namespace {

// Table-driven tests put an AccessGuard in front of hand-made requests and check its three
// decisions: whether a request is the server's own, whether it is logged in, and whether it may
// change anything. Each row describes a server, the request's headers and the expected answer;
// guard_for and request turn those into the objects under test. The cookie helpers and the guards
// share one port, secret and token, so a cookie matches unless a row alters it on purpose. A last
// test pins the exact text of the cookies the guard hands out.
constexpr int kPort = 8080;
// 32 characters long. The prefix row below sends the first 31, so a constant of 31 or fewer would
// make that row send the whole secret and log in.
constexpr const char* kSecret = "5e55105e55105e55105e55105e551050";
// Guards receive login_secret(kToken), not the token, and a row checks that the raw token is
// refused as a login cookie.
constexpr const char* kToken = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";

struct Server {
    const char* bind = "127.0.0.1:8080";
    std::vector<std::string> allow_hosts = {};
    bool tls = false;
    bool trust_loopback = false;
};

AccessGuard guard_for(const Server& s) {
    AccessGuard guard(endpoint_option("--http", s.bind), s.allow_hosts, s.tls, kSecret,
                      login_secret(kToken), s.trust_loopback);
    // The cookie helpers build their names from kPort, so the guard must hold the same number
    // before it compares any cookie.
    guard.set_port(kPort);
    return guard;
}

HttpRequest request(std::vector<std::pair<std::string, std::string>> headers) {
    HttpRequest req;
    req.method = "GET";
    req.path = "/api/status";
    // A row may give the same header twice. The one with the session in its second Cookie header
    // passes only if both entries reach the guard.
    for (auto& [name, value] : headers) req.headers.emplace(name, value);
    return req;
}

std::string session_cookie(const std::string& value) {
    return session_cookie_name(kPort) + "=" + value;
}
// The name is spelled out here instead of asked from the guard's code, so a changed name makes the
// login rows fail. Port 8080 gives tavorin_login_8080=value.
std::string login_cookie(const std::string& value) {
    return "tavorin_login_" + std::to_string(kPort) + "=" + value;
}

TEST(AccessGuard, HostOriginAndFetchSiteDecideWhetherARequestIsThisServersOwn) {
    struct Case {
        const char* name;
        Server server;
        std::vector<std::pair<std::string, std::string>> headers;
        int refused;  // 0: let through
    } cases[] = {
        {"own address", {}, {{"Host", "127.0.0.1:8080"}}, 0},
        {"localhost, any case", {}, {{"Host", "LocalHost:8080"}}, 0},
        {"no Host", {}, {}, 403},
        {"a name that resolves here (rebinding)", {}, {{"Host", "evil.example:8080"}}, 403},
        {"allowed name",
         {"127.0.0.1:8080", {"PLC7.plant.example"}},
         {{"Host", "plc7.plant.example"}},
         0},
        {"name not allowed",
         {"127.0.0.1:8080", {"plc7.plant.example"}},
         {{"Host", "plc8.plant.example"}},
         403},
        {"own origin", {}, {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, 0},
        {"another site's origin",
         {},
         {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}},
         403},
        {"another port's origin",
         {},
         {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:9090"}},
         403},
        {"the other scheme's origin",
         {},
         {{"Host", "127.0.0.1:8080"}, {"Origin", "https://127.0.0.1:8080"}},
         403},
        {"an opaque origin", {}, {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, 403},
        {"an empty origin", {}, {{"Host", "127.0.0.1:8080"}, {"Origin", ""}}, 403},
        {"cross-site fetch",
         {},
         {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "Cross-Site"}},
         403},
        {"same-origin fetch",
         {},
         {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}},
         0},
        {"TLS origin",
         {"127.0.0.1:8080", {}, true},
         {{"Host", "127.0.0.1:8080"}, {"Origin", "https://127.0.0.1:8080"}},
         0},
        {"plain origin under TLS",
         {"127.0.0.1:8080", {}, true},
         {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}},
         403},
        {"IPv6 loopback", {"[::1]:8080"}, {{"Host", "[::1]:8080"}}, 0},
        {"IPv4 Host on an IPv6 server", {"[::1]:8080"}, {{"Host", "127.0.0.1:8080"}}, 403},
        {"every address: loopback", {"0.0.0.0:8080"}, {{"Host", "127.0.0.1:8080"}}, 0},
        {"every address: localhost", {"0.0.0.0:8080"}, {{"Host", "localhost:8080"}}, 0},
        {"every address: a stranger's name", {"0.0.0.0:8080"}, {{"Host", "evil.example"}}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a guard of its own, so no allowed host or TLS setting carries over to the
        // next.
        const std::optional<Refusal> r = guard_for(c.server).check_origin(request(c.headers));
        EXPECT_EQ(r ? r->status : 0, c.refused) << (r ? r->message : "");
    }
}

// Reading and changing are judged separately: the login cookie or a trusted loopback is enough to
// read, but a change needs the session cookie and a JSON body. The rows carry no Host header and
// some still pass, so neither call repeats the Host check; that stays with check_origin.
TEST(AccessGuard, OnlyTheSessionOrLoginCookieLogsInAndOnlyTheSessionWithJsonChanges) {
    const std::string login = login_secret(kToken);
    struct Case {
        const char* name;
        Server server;
        std::vector<std::pair<std::string, std::string>> headers;
        bool logged_in;
        // 403 means no valid session, 415 a valid session without a JSON type. The session is
        // judged first: the last row has neither cookie nor type and expects 403, not 415.
        int change_refused;  // check_change's status, 0: allowed
    } cases[] = {
        {"nothing", {}, {{"Content-Type", "application/json"}}, false, 403},
        {"session",
         {},
         {{"Cookie", session_cookie(kSecret)}, {"Content-Type", "application/json"}},
         true,
         0},
        {"session, JSON with a charset",
         {},
         {{"Cookie", session_cookie(kSecret)}, {"Content-Type", "Application/JSON; charset=utf-8"}},
         true,
         0},
        {"session, a form",
         {},
         {{"Cookie", session_cookie(kSecret)}, {"Content-Type", "text/plain"}},
         true,
         415},
        {"session, no type", {}, {{"Cookie", session_cookie(kSecret)}}, true, 415},
        {"session among other cookies",
         {},
         {{"Cookie", "a=1; " + session_cookie(kSecret) + " ; b=2"},
          {"Content-Type", "application/json"}},
         true,
         0},
        {"session in a second Cookie header",
         {},
         {{"Cookie", "a=1"},
          {"Cookie", session_cookie(kSecret)},
          {"Content-Type", "application/json"}},
         true,
         0},
        {"stale session",
         {},
         {{"Cookie", session_cookie("0123")}, {"Content-Type", "application/json"}},
         false,
         403},
        {"a prefix of the session",
         {},
         {{"Cookie", session_cookie(std::string(kSecret).substr(0, 31))},
          {"Content-Type", "application/json"}},
         false,
         403},
        {"session under another port's name",
         {},
         {{"Cookie", session_cookie_name(9090) + "=" + kSecret},
          {"Content-Type", "application/json"}},
         false,
         403},
        {"login cookie: reads, changes nothing",
         {},
         {{"Cookie", login_cookie(login)}, {"Content-Type", "application/json"}},
         true,
         403},
        {"the token itself as login cookie", {}, {{"Cookie", login_cookie(kToken)}}, false, 403},
        {"the secret as login cookie", {}, {{"Cookie", login_cookie(kSecret)}}, false, 403},
        {"trusted loopback: reads without a cookie",
         {"127.0.0.1:8080", {}, false, true},
         {{"Content-Type", "application/json"}},
         true,
         403},
        {"trust asked off loopback is not given",
         {"0.0.0.0:8080", {}, false, true},
         {},
         false,
         403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccessGuard guard = guard_for(c.server);
        const HttpRequest req = request(c.headers);
        EXPECT_EQ(guard.logged_in(req), c.logged_in);
        const std::optional<Refusal> r = guard.check_change(req);
        // No refusal counts as 0, so one number covers both outcomes, and a failing row prints the
        // guard's own message.
        EXPECT_EQ(r ? r->status : 0, c.change_refused) << (r ? r->message : "");
    }
}

// Whole strings are compared, so a lost, added or reordered attribute fails the test. HttpOnly
// keeps the cookie from scripts and SameSite=Strict from requests that other sites start.
TEST(AccessGuard, CookiesAreNamedForThePortAndKeptFromScriptsAndOtherSites) {
    const AccessGuard plain = guard_for({});
    EXPECT_EQ(plain.session_cookie(),
              session_cookie(kSecret) + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(plain.login_cookie(),
              login_cookie(login_secret(kToken)) + "; Path=/; HttpOnly; SameSite=Strict");
    // TLS adds Secure, which a plain server must leave out, since browsers generally do not send
    // such a cookie over http.
    const AccessGuard tls = guard_for({"127.0.0.1:8080", {}, true});
    EXPECT_EQ(tls.session_cookie(),
              session_cookie(kSecret) + "; Path=/; HttpOnly; SameSite=Strict; Secure");
    // Rotating the token changes the login cookie, which logs every browser out.
    EXPECT_NE(login_secret(kToken), login_secret(std::string(64, 'b')));
    // The derivation must also be repeatable. A random part in it would satisfy the inequality
    // above, yet a value computed again would no longer match the cookie a browser holds.
    EXPECT_EQ(login_secret(kToken), login_secret(kToken));
}

}  // namespace
}  // namespace tavorin
