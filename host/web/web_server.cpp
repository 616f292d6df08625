#include "host/web/web_server.h"

#include <httplib.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "host/debug/debug_session.h"
#include "host/errors.h"
#include "host/module/catalog.h"
#include "host/web/access_guard.h"
#include "host/web/api.h"
#include "host/web/event_stream.h"
#include "host/web/login_throttle.h"
#include "host/web/rate_meter.h"
#include "host/web/secrets.h"
#include "host/web/static_files.h"

namespace tavorin {

using nlohmann::json;
using namespace std::chrono;

namespace {

constexpr std::size_t kLargestBody = 64 * 1024;
// Streams hold a thread each; the rest serve the page and the API beside them.
constexpr int kSpareThreads = 16;
// Files a browser may fetch before logging in: the login form and its own pieces.
const std::set<std::string> kPublicFiles = {"/login.html", "/login.js", "/style.css",
                                            "/favicon.svg"};

// Texts in an answer may come from the request (a path, a name) and need not be UTF-8: they are
// sent with U+FFFD in place of a bad byte. A dump that threw here would end the process, since
// the error handler runs outside any handler's catch.
void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, const Refusal& r) {
    send_json(res, r.status, {{"error", r.message}});
}

std::string bracketed(const BindAddress& a, const std::string& host) {
    return a.ipv6 ? "[" + host + "]" : host;
}

}  // namespace

struct WebServer::Impl {
    enum class Access { open, read, change };

    Impl(const WebOptions& o, const Catalog& c, const std::filesystem::path& dir)
        : options(o),
          catalog(c),
          state_dir(dir),
          bind(parse_bind_address(o.http)),
          tls(!o.tls_cert.empty()),
          secret(random_hex(16)),
          guard(bind, o.allow_hosts, tls, secret),
          files(StaticFiles::load(o.web_root.empty() ? StaticFiles::default_root()
                                                     : std::filesystem::path(o.web_root))),
          slots(o.max_clients) {
        if (o.tls_cert.empty() != o.tls_key.empty())
            throw BadInput("--tls-cert and --tls-key go together");
        if (!bind.loopback && !tls && !o.insecure_http)
            throw BadInput("--http " + o.http +
                           " is not a loopback address: serve HTTPS with --tls-cert and "
                           "--tls-key, or allow plain HTTP with --insecure-http");
        // --rotate-token waits for rotate_token(), once every port of the run is bound.
        token = load_or_create_token(state_dir, false);
        // A client that goes away mid-write must cost an error, not the process.
        std::signal(SIGPIPE, SIG_IGN);
        if (tls) {
            auto ssl = std::make_unique<httplib::SSLServer>(o.tls_cert.c_str(), o.tls_key.c_str());
            if (!ssl->is_valid())
                throw RuntimeFailure("cannot serve HTTPS with --tls-cert " + o.tls_cert +
                                     " and --tls-key " + o.tls_key +
                                     ": not a matching PEM certificate and key");
            http = std::move(ssl);
        } else {
            http = std::make_unique<httplib::Server>();
        }
        configure();
        port = bind.port == 0 ? http->bind_to_any_port(bind.host)
                              : (http->bind_to_port(bind.host, bind.port) ? bind.port : -1);
        if (port <= 0)
            throw RuntimeFailure("web debugger: cannot listen on " + o.http + ": " +
                                 std::strerror(errno));
        guard.set_port(port);
    }

    void configure() {
        const int threads = options.max_clients + kSpareThreads;
        http->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // Only SO_REUSEADDR: cpp-httplib's default adds SO_REUSEPORT, with which a second
        // service would share the port and take half of the connections.
        http->set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        http->set_payload_max_length(kLargestBody);
        // A stop waits for every connection's thread: an idle keep-alive connection holds one
        // for up to its timeout, a client that stopped reading for up to the write timeout.
        http->set_keep_alive_timeout(1);
        http->set_read_timeout(3);
        http->set_write_timeout(3);
        http->set_default_headers({
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
            {"Content-Security-Policy",
             "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
             "base-uri 'none'; form-action 'self'"},
        });
        http->set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request& req, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                std::string message;
                if (res.status == 413)
                    message = "the request body is larger than 64 KiB";
                else if (res.status == 404)
                    message = "no such resource: " + req.path;
                else
                    message = "HTTP error " + std::to_string(res.status);
                send_json(res, res.status, {{"error", message}});
                return httplib::Server::HandlerResponse::Handled;
            }));
        http->set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
                std::string message = "internal error";
                try {
                    std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    message = e.what();
                } catch (...) {
                }
                send_json(res, 500, {{"error", message}});
            });

        http->Get("/api/session", wrap(Access::open, [this](auto& req, auto& res) {
                      if (!guard.login_required())
                          res.set_header("Set-Cookie", guard.session_cookie());
                      send_json(res, 200,
                                {{"login_required", guard.login_required()},
                                 {"logged_in", !guard.login_required() || guard.has_session(req)},
                                 {"tls", tls}});
                  }));
        http->Post("/api/login",
                   wrap(Access::open, [this](auto& req, auto& res) { login(req, res); }));
        http->Get("/api/status", wrap(Access::read, [this](auto&, auto& res) {
                      send_json(res, 200, api->status(figures()));
                  }));
        http->Get("/api/variables", wrap(Access::read, [this](auto&, auto& res) {
                      send_json(res, 200, api->variables());
                  }));
        http->Get("/api/log", wrap(Access::read, [this](auto& req, auto& res) {
                      send_json(
                          res, 200,
                          api->log(req.get_param_value("level"), req.get_param_value("since")));
                  }));
        http->Get("/api/stream",
                  wrap(Access::read, [this](auto& req, auto& res) { stream(req, res); }));
        http->Post("/api/force", wrap(Access::change, [this](auto& req, auto& res) {
                       send_json(res, 200, api->force(Api::parse_body(req.body)));
                   }));
        http->Post("/api/release", wrap(Access::change, [this](auto& req, auto& res) {
                       send_json(res, 200, api->release(Api::parse_body(req.body)));
                   }));
        http->Get("/api/.*", wrap(Access::open, [](auto& req, auto& res) {
                      send_json(res, 404, {{"error", "no such resource: " + req.path}});
                  }));
        http->Get("/.*", wrap(Access::open, [this](auto& req, auto& res) { page(req, res); }));
    }

    using Body = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Every route goes through here: the origin checks, the login off loopback and the
    // session secret of state-changing requests come before any handler runs.
    httplib::Server::Handler wrap(Access access, Body body) {
        return [this, access, body = std::move(body)](const httplib::Request& req,
                                                      httplib::Response& res) {
            if (auto r = guard.check_origin(req)) return refuse(res, *r);
            if (access != Access::open && guard.login_required() && !guard.has_session(req))
                return refuse(res, {401, "login required: POST the access token to /api/login"});
            if (access == Access::change)
                if (auto r = guard.check_change(req)) return refuse(res, *r);
            try {
                body(req, res);
            } catch (const BadInput& e) {
                send_json(res, 400, {{"error", e.what()}});
            }
        };
    }

    void page(const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path == "/" ? "/index.html" : req.path;
        if (guard.login_required() && !guard.has_session(req) && !kPublicFiles.contains(path)) {
            if (path != "/index.html")
                return refuse(res, {401, "login required: open / and give the access token"});
            path = "/login.html";
        }
        const StaticFile* file = files.find(path);
        if (!file) return send_json(res, 404, {{"error", "no such resource: " + req.path}});
        if (path == "/index.html" && !guard.login_required())
            res.set_header("Set-Cookie", guard.session_cookie());
        res.set_content(file->content, file->mime);
    }

    void login(const httplib::Request& req, httplib::Response& res) {
        const std::string type = req.get_header_value("Content-Type");
        if (type.substr(0, type.find(';')) != "application/json")
            return refuse(res, {415, "requests that change state must be application/json"});
        const json body = Api::parse_body(req.body);
        const auto given = body.find("token");
        if (given == body.end() || !given->is_string())
            throw BadInput("\"token\" must be the access token");
        if (guard.login_required()) {
            const auto now = LoginThrottle::Clock::now();
            const auto wait = throttle.wait_for(req.remote_addr, now);
            if (wait.count() > 0) {
                const auto secs = ceil<seconds>(wait).count();
                res.set_header("Retry-After", std::to_string(secs));
                return refuse(res, {429, "too many wrong tokens: try again in " +
                                             std::to_string(secs) + " s"});
            }
            if (!same_secret(given->get<std::string>(), token)) {
                const auto delay = throttle.failed(req.remote_addr, now);
                const auto secs = ceil<seconds>(delay).count();
                res.set_header("Retry-After", std::to_string(secs));
                return refuse(res, {401, "wrong access token; the next try is possible in " +
                                             std::to_string(secs) + " s"});
            }
            throttle.succeeded(req.remote_addr);
        }
        res.set_header("Set-Cookie", guard.session_cookie());
        send_json(res, 200, {{"ok", true}});
    }

    void stream(const httplib::Request& req, httplib::Response& res) {
        std::vector<int> indices = EventStream::parse_vars(catalog, req.get_param_value("vars"));
        int hz = options.stream_hz;
        if (req.has_param("hz")) {
            const std::string text = req.get_param_value("hz");
            const bool digits = !text.empty() && text.size() < 5 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(text) < 1 || std::stoi(text) > options.stream_hz)
                throw BadInput("hz must be 1.." + std::to_string(options.stream_hz));
            hz = std::stoi(text);
        }
        if (!slots.try_take())
            return send_json(res, 503,
                             {{"error", "too many live streams (--max-clients " +
                                            std::to_string(slots.max()) + ")"}});
        const std::string format = req.get_param_value("format");
        if (!format.empty() && format != "iec" && format != "json")
            throw BadInput("format must be json or iec");
        auto es =
            std::make_shared<EventStream>(*view, std::move(indices), hz, format == "iec", stopping);
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [es](std::size_t, httplib::DataSink& sink) {
                const std::string piece = es->next();
                if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
                if (es->done()) sink.done();
                return true;
            },
            [this](bool) { slots.give_back(); });
    }

    ServerFigures figures() const { return {rate.rate(), slots.used(), slots.max(), started_ms}; }

    void monitor_loop() {
        std::unique_lock lock(monitor_mutex);
        while (!monitor_stop) {
            rate.record(RateMeter::Clock::now(), view->session.stats().received);
            monitor_cv.wait_for(lock, milliseconds(250), [this] { return monitor_stop; });
        }
    }

    std::string scheme() const { return tls ? "https" : "http"; }

    WebOptions options;
    const Catalog& catalog;
    std::filesystem::path state_dir;
    std::optional<ServiceView> view;  // from start() on
    std::optional<Api> api;
    BindAddress bind;
    bool tls;
    std::string secret;
    std::string token;
    AccessGuard guard;
    LoginThrottle throttle;
    StaticFiles files;
    RateMeter rate;
    StreamSlots slots;
    std::unique_ptr<httplib::Server> http;
    int port = 0;
    const int64_t started_ms =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::atomic<bool> stopping{false};
    bool started = false;
    std::thread listener;
    std::thread monitor;
    std::mutex monitor_mutex;
    std::condition_variable monitor_cv;
    bool monitor_stop = false;
};

WebServer::WebServer(const WebOptions& options, const Catalog& catalog,
                     const std::filesystem::path& state_dir)
    : impl_(std::make_unique<Impl>(options, catalog, state_dir)) {}

WebServer::~WebServer() {
    stop();
}

void WebServer::start(const ServiceView& service) {
    Impl& i = *impl_;
    if (i.started) return;
    i.view.emplace(service);
    i.api.emplace(*i.view);
    // Values always come from samples: every variable is traced, and each client is sent
    // only the ones it asks for.
    service.session.trace_all();
    i.started = true;
    i.monitor = std::thread([&i] { i.monitor_loop(); });
    i.listener = std::thread([&i] { i.http->listen_after_bind(); });
    // stop() only reaches a server that already listens; wait for it here.
    const auto deadline = steady_clock::now() + seconds(10);
    while (!i.http->is_running() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    const std::string local =
        bracketed(i.bind, i.bind.any ? (i.bind.ipv6 ? "::1" : "127.0.0.1") : i.bind.host);
    write_session_file(i.state_dir, {i.scheme() + "://" + local + ":" + std::to_string(i.port),
                                     i.guard.cookie_name(), i.secret});
}

void WebServer::stop() {
    Impl& i = *impl_;
    if (!i.started) return;
    i.started = false;
    remove_session_file(i.state_dir, i.secret);
    i.stopping = true;
    i.http->stop();
    if (i.listener.joinable()) i.listener.join();
    {
        std::lock_guard lock(i.monitor_mutex);
        i.monitor_stop = true;
    }
    i.monitor_cv.notify_all();
    if (i.monitor.joinable()) i.monitor.join();
}

void WebServer::rotate_token() {
    impl_->token = load_or_create_token(impl_->state_dir, true);
}

std::string WebServer::url() const {
    return impl_->scheme() + "://" + bracketed(impl_->bind, impl_->bind.host) + ":" +
           std::to_string(impl_->port) + "/";
}

int WebServer::port() const {
    return impl_->port;
}

}  // namespace tavorin
