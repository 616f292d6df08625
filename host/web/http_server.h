// host/web/http_server.h
// The web debugger's HTTP server: libmicrohttpd on a few threads of its own, each serving many
// connections from one event loop, so that slow or idle clients cost a little memory and
// never a thread. What it enforces before any route runs:
//  - a request head of at most 100 fields and 16 KiB (else 431), one Host (else 400), a body
//    of at most 64 KiB however it is framed (else 413, answered as soon as the limit is
//    passed, nothing kept beyond it); at most 32 KiB of memory per connection;
//  - the connection limits of ConnectionTable (total, per address off loopback, a deadline
//    for each request's head and body, the longest-waiting closed first when full), and an
//    idle timeout between the requests of a kept-alive connection;
//  - a total kept below the process's descriptor limit, so that the retain file, Modbus and
//    the rest of the service always find descriptors.
// Live streams are pulled from their StreamSource while their client takes data; a stream
// with nothing to send waits off the event loop and is looked at again every few
// milliseconds. stop() closes every client socket at once.
//
// Construct it in the run thread before the PLC starts: it binds and listens (RuntimeFailure
// naming the address when it cannot) and checks the certificate (RuntimeFailure). start()
// serves; stop() (also from the destructor) returns within a second whatever the clients do.
// The handler runs on the server's threads, several at once.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/net/endpoint.h"
#include "host/web/connection_table.h"
#include "host/web/http_message.h"
#include "host/web/web_options.h"

namespace tavorin {

struct HttpServerOptions {
    Endpoint bind;
    std::string tls_cert_file;  // both set: HTTPS
    std::string tls_key_file;
    std::size_t head_bytes = 16 * 1024;
    std::size_t head_fields = 100;
    std::size_t body_bytes = 64 * 1024;
    unsigned idle_timeout_s = 5;
    ConnectionLimits connections;
    std::vector<std::pair<std::string, std::string>> default_headers;
};

class HttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpServer(HttpServerOptions options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void start();
    // Waits up to `grace` for the streams to end by themselves (their sources see the
    // service stopping), then closes every connection.
    void stop(std::chrono::milliseconds grace);

    int port() const;
    bool tls() const;
    // The most connections at once (after the descriptor reserve).
    std::size_t connection_limit() const;
    std::size_t open_streams() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// What kind of refusal an error answer is, for clients to act on ("error" is the text for
// people and may change its words): one code for each reason a request is turned down.
namespace error_code {
inline constexpr const char* bad_input = "bad-input";            // 400: a bad body, name or value
inline constexpr const char* duplicate_host = "duplicate-host";  // 400: Host given twice
inline constexpr const char* login_required = "login-required";  // 401: no login yet
inline constexpr const char* wrong_token = "wrong-token";        // 401: the login failed
inline constexpr const char* metrics_token = "metrics-token-required";  // 401: /metrics
inline constexpr const char* no_host = "no-host";                       // 403
inline constexpr const char* foreign_host = "foreign-host";             // 403: not our name
inline constexpr const char* foreign_origin = "foreign-origin";         // 403
inline constexpr const char* cross_site = "cross-site";                 // 403
// 403: the session secret is missing or from an earlier start; GET /api/session renews it.
inline constexpr const char* session_expired = "session-expired";
inline constexpr const char* not_found = "not-found";                // 404
inline constexpr const char* unknown_stream = "unknown-stream";      // 404: no such live stream
inline constexpr const char* body_too_large = "body-too-large";      // 413
inline constexpr const char* not_json = "not-json";                  // 415
inline constexpr const char* login_throttled = "login-throttled";    // 429: wait Retry-After
inline constexpr const char* head_too_large = "head-too-large";      // 431
inline constexpr const char* internal = "internal";                  // 500
inline constexpr const char* too_many_streams = "too-many-streams";  // 503
}  // namespace error_code

// A JSON error answer {"error": message, "code": code}; texts that are not UTF-8 are sent with
// U+FFFD.
HttpResponse error_response(int status, const char* code, const std::string& message);

}  // namespace tavorin
