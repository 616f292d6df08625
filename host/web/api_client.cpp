/*
 * A client of the service's HTTP API: the constructor settles the address and the credential, and
 * get, post and stream send that credential as a cookie. The credential is the session secret when
 * the state directory's session file belongs to the same address, otherwise the cookie that a
 * login with an access token returns. With neither, requests go out without a cookie and the
 * server decides. A malformed address or an HTTP 400 becomes BadInput, while other refusals and
 * broken connections become RuntimeFailure.
 */
#include "host/web/api_client.h"

#include <httplib.h>
#include <unistd.h>

#include <filesystem>

#include "host/errors.h"
#include "host/web/secrets.h"

namespace tavorin {

using nlohmann::json;

namespace {
RuntimeFailure unreachable(const std::string& url, httplib::Error error) {
    // Only a connection that was never made suggests that the service is not running; other
    // errors, such as a timeout while reading, keep the library's own text.
    if (error == httplib::Error::Connection)
        return RuntimeFailure("no service answers at " + url + " (is `tavorin-plc run` running?)");
    return RuntimeFailure(url + ": the connection failed (" + httplib::to_string(error) + ")");
}

// No URL given and no service's session file found: say where it was looked for.
RuntimeFailure no_session(const std::filesystem::path& state_dir) {
    return RuntimeFailure("no service runs on state directory " +
                          std::filesystem::absolute(state_dir).lexically_normal().string() +
                          " (no " + kSessionFileName +
                          " there); give the service's --state-dir, or --url");
}

}  // namespace

ApiClient::ApiClient(const ClientOptions& o) {
    std::optional<SessionFile> session;
    try {
        session = read_session_file(o.state_dir);
    } catch (const RuntimeFailure&) {
        // A session file that cannot be read is fatal only when it is the sole source of the
        // address; with a URL given, the token may still log in.
        if (o.url.empty()) throw;
    }
    if (o.url.empty() && !session) throw no_session(o.state_dir);
    url_ = !o.url.empty() ? o.url : session->url;
    while (!url_.empty() && url_.back() == '/') url_.pop_back();
    // rfind from position 0 looks only at the start, so this tests for a prefix.
    if (url_.rfind("http://", 0) != 0 && url_.rfind("https://", 0) != 0)
        throw BadInput("--url " + url_ + ": expected http://HOST:PORT or https://HOST:PORT");
    // The state directory's secret belongs to the server that wrote it, and to no other.
    if (session && session->url == url_) cookie_ = session->cookie + "=" + session->secret;
    http_ = std::make_unique<httplib::Client>(url_);
    if (!http_->is_valid()) throw BadInput("--url " + url_ + ": not a usable address");
    http_->set_default_headers({{"User-Agent", kCtlUserAgent}});
    // Both limits are in seconds. The read limit applies to each wait for data, not to the whole
    // transfer, so a stream may last longer as long as it is not silent for 30 seconds.
    http_->set_connection_timeout(5);
    http_->set_read_timeout(30);
    if (!o.ca_cert.empty()) http_->set_ca_cert_path(o.ca_cert);
    if (cookie_) return;
    // Without the running service's session secret (another account of the service's group,
    // or a service elsewhere), the access token logs in: the given file, else the state
    // directory's when it can be read.
    if (!o.token_file.empty()) {
        login(read_token_file(o.token_file));
        return;
    }
    const std::filesystem::path own = std::filesystem::path(o.state_dir) / kTokenFileName;
    // Tested first, so that a token this account may not read leaves the client without a cookie
    // instead of making the constructor fail.
    if (::access(own.c_str(), R_OK) == 0) login(read_token_file(own));
}

ApiClient::~ApiClient() = default;

// Trades the token for the session cookie that later requests send.
void ApiClient::login(const std::string& token) {
    auto res = http_->Post("/api/login", json{{"token", token}}.dump(), "application/json");
    if (!res) throw unreachable(url_, res.error());
    // Called for its exceptions only: anything but a 200 with a JSON body ends the login here.
    answer("login", res->status, res->body);
    const std::string set_cookie = res->get_header_value("Set-Cookie");
    // Looks at the first Set-Cookie header, so the server has to send the session cookie ahead of
    // the login cookie.
    if (set_cookie.rfind("tavorin_session", 0) != 0)
        throw RuntimeFailure(url_ + ": the login gave no session");
    // Of "NAME=abc; Path=/; HttpOnly" only "NAME=abc" is kept, as a Cookie header carries no
    // attributes.
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
}

// Returns the JSON of a 200 and throws for the rest, preferring the server's own "error" text. A
// 200 whose body is not JSON also throws, as "HTTP 200" after the name of the request.
json ApiClient::answer(const std::string& what, int status, const std::string& body) const {
    json j = json::parse(body, nullptr, false);
    if (status == 200 && !j.is_discarded()) return j;
    std::string message = what + ": HTTP " + std::to_string(status);
    if (!j.is_discarded() && j.is_object() && j.contains("error") && j["error"].is_string())
        message = j["error"].get<std::string>();
    if (status == 400) throw BadInput(message);
    throw RuntimeFailure(message);
}

json ApiClient::get(const std::string& path) {
    httplib::Headers headers;
    if (cookie_) headers.emplace("Cookie", *cookie_);
    auto res = http_->Get(path, headers);
    if (!res) throw unreachable(url_, res.error());
    return answer(path, res->status, res->body);
}

json ApiClient::post(const std::string& path, const json& body) {
    httplib::Headers headers;
    if (cookie_) headers.emplace("Cookie", *cookie_);
    auto res = http_->Post(path, headers, body.dump(), "application/json");
    if (!res) throw unreachable(url_, res.error());
    return answer(path, res->status, res->body);
}

// Reads server-sent events and hands each to on_event on the calling thread. Blocks until on_event
// returns false, the server ends the stream (both return normally) or the request fails (which
// throws).
void ApiClient::stream(const std::string& path,
                       const std::function<bool(const std::string&, const json&)>& on_event) {
    httplib::Headers headers;
    if (cookie_) headers.emplace("Cookie", *cookie_);
    // Stays 0 when no response header arrived, which the end of the method uses to tell a refusal
    // from a lost connection.
    int status = 0;
    std::string buffer;
    std::string error_body;
    bool stopped = false;
    auto res = http_->Get(
        path, headers,
        [&](const httplib::Response& r) {
            status = r.status;
            return true;
        },
        [&](const char* data, std::size_t size) {
            // A refusal carries an error text and not events; it is gathered whole for answer().
            if (status != 200) {
                error_body.append(data, size);
                return true;
            }
            // Data arrives cut at arbitrary places, and a blank line ends an event. After "data:
            // 1\n" nothing is complete; with "\ndata: 2" added, the first event goes out and
            // "data: 2" waits in the buffer.
            buffer.append(data, size);
            for (auto end = buffer.find("\n\n"); end != std::string::npos;
                 end = buffer.find("\n\n")) {
                const std::string block = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                // The name an event has by the standard when it carries no event line.
                std::string name = "message";
                std::string data_text;
                std::size_t pos = 0;
                while (pos < block.size()) {
                    const auto eol = std::min(block.find('\n', pos), block.size());
                    const std::string line = block.substr(pos, eol - pos);
                    pos = eol + 1;
                    if (line.rfind("event: ", 0) == 0) name = line.substr(7);
                    if (line.rfind("data: ", 0) == 0) data_text += line.substr(6);
                }
                // Blocks without data, such as keep-alive comments, are not events for the caller.
                if (data_text.empty()) continue;
                // Data that is not JSON reaches on_event as a discarded value, not as an
                // exception.
                if (!on_event(name, json::parse(data_text, nullptr, false))) {
                    stopped = true;
                    return false;
                }
            }
            return true;
        });
    // Cancelling makes the library report an error, so the caller's own stop is tested first. A
    // refusal comes next, so the server's message wins over the general connection error.
    if (stopped) return;
    if (status != 0 && status != 200) answer(path, status, error_body);
    if (!res) throw unreachable(url_, res.error());
}

}  // namespace tavorin
