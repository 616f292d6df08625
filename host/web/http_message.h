// host/web/http_message.h
// A request as the web server hands it to the routes (head and body complete, within the
// limits), and the answer they give back: a body, or a live stream the server pulls from.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavorin {

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct HttpRequest {
    std::string method;
    std::string path;  // decoded, without the query
    std::multimap<std::string, std::string, CaseLess> headers;
    std::map<std::string, std::string> params;  // query arguments, decoded; the first of each
    std::string body;
    std::string remote_addr;
    uint16_t remote_port = 0;
    bool remote_loopback = false;

    // The first value of header `name`, "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.contains(name); }
    std::string param(const std::string& name) const;
    bool has_param(const std::string& name) const { return params.contains(name); }
};

// What a live stream's answer is pulled from, on the server's threads, never blocking.
class StreamSource {
  public:
    virtual ~StreamSource() = default;
    // The next piece to send, possibly empty (nothing due now); `over` set once it has ended.
    virtual std::string poll(std::chrono::steady_clock::time_point now, bool& over) = 0;
    // Whether poll would give something at `now`: a waiting stream is woken only then, so that
    // a stream paced below the server's pump costs nothing between its events. Called while
    // poll does not run (the server orders the two); may err towards true.
    virtual bool due(std::chrono::steady_clock::time_point) const { return true; }
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string mime = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie may repeat
    std::shared_ptr<StreamSource> stream;  // set: a stream of unknown length, body unused

    void add_header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
};

}  // namespace tavorin
