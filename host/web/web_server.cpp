/*
 * Serves the web debugger: takes each HTTP request through the access checks and on to the code
 * that answers it. Impl::handle is the entry for requests; it checks the origin, picks the route
 * and leaves login and change checks to allowed() or to the handler. The constructor checks the
 * options, makes the secrets and learns the port; rotate_token() belongs between it and start(),
 * which supplies the running service and lets requests in. stop() ends the streams and the
 * sampling thread. Handlers run on the server's threads and share the guard, throttle, nonces,
 * slots and stream map.
 */
#include "host/web/web_server.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "host/audit/audit.h"
#include "host/debug/debug_session.h"
#include "host/errors.h"
#include "host/module/catalog.h"
#include "host/util/json_text.h"
#include "host/util/stoppable_thread.h"
#include "host/web/access_guard.h"
#include "host/web/api.h"
#include "host/web/api_client.h"
#include "host/web/event_stream.h"
#include "host/web/http_server.h"
#include "host/web/login_throttle.h"
#include "host/web/rate_meter.h"
#include "host/web/secrets.h"
#include "host/web/static_files.h"

namespace tavorin {

using nlohmann::json;
using namespace std::chrono;

namespace {

// Files a browser may fetch before logging in: the login form and its own pieces.
const std::set<std::string> kPublicFiles = {"/login.html", "/login.js", "/style.css",
                                            "/favicon.svg"};
// Streams get this long at a stop to send their `end` before the sockets close.
constexpr milliseconds kStreamGrace{300};

// Texts in an answer may come from the request (a path, a name) and need not be UTF-8: they are
// sent with U+FFFD in place of a bad byte.
HttpResponse json_response(int status, const json& body) {
    HttpResponse r;
    r.status = status;
    r.body = json_text(body);
    return r;
}

HttpResponse refusal(const Refusal& r) {
    return error_response(r.status, r.code, r.message);
}

std::string bracketed(const Endpoint& a, const std::string& host) {
    return a.ipv6() ? "[" + host + "]" : host;
}

bool is_json(const HttpRequest& req) {
    // Parameters are cut off, so "application/json; charset=utf-8" passes. A plain HTML form
    // cannot send this type, which keeps a form on another site from posting a login.
    const std::string type = req.header("Content-Type");
    return type.substr(0, type.find(';')) == "application/json";
}

// ctl names itself in its User-Agent; any other client counts as the page.
AuditOrigin origin_of(const HttpRequest& req) {
    // rfind from position 0 is a prefix test, so a version may follow the name. The header picks
    // the source shown in the audit trail and gives no rights here.
    const bool ctl = req.header("User-Agent").rfind(kCtlUserAgent, 0) == 0;
    const bool v6 = req.remote_addr.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + req.remote_addr + "]" : req.remote_addr;
    return {ctl ? AuditSource::ctl : AuditSource::web, host + ":" + std::to_string(req.remote_port),
            std::nullopt};
}

HttpServerOptions server_options(const WebOptions& o, const Endpoint& bind) {
    HttpServerOptions s;
    s.bind = bind;
    s.tls_cert_file = o.tls_cert;
    s.tls_key_file = o.tls_key;
    // The policy's default-src 'self' also blocks inline scripts, so the page's code must stay in
    // files of its own. With nosniff a browser goes by the declared type, so a script whose
    // extension has no entry in static_files.cpp would not run. no-store keeps live values and
    // login answers out of caches.
    s.default_headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
         "base-uri 'none'; form-action 'self'"},
    };
    return s;
}

}  // namespace

// The routes: who may ask (AccessGuard), and the answers (Api, EventStream, StaticFiles).
struct WebServer::Impl {
    // What allowed() asks for before it answers: read needs a login, change needs the login and
    // the guard's check_change as well.
    enum class Access { open, read, change };

    // Members are initialised in the order of their declaration below, all before the body runs. A
    // missing page therefore throws before a token file is read or created.
    Impl(const WebOptions& o, const Catalog& c, const std::filesystem::path& dir)
        : options(o),
          catalog(c),
          state_dir(dir),
          bind(endpoint_option("--http", o.http)),
          tls(!o.tls_cert.empty()),
          secret(random_hex(16)),
          files(StaticFiles::load(o.web_root.empty() ? StaticFiles::default_root()
                                                     : std::filesystem::path(o.web_root))),
          slots(o.max_clients) {
        // True when just one of the two is given; both or neither is fine.
        if (o.tls_cert.empty() != o.tls_key.empty())
            throw BadInput("--tls-cert and --tls-key go together");
        // Off loopback, plain HTTP would carry the token and the cookies readable over the
        // network, so it has to be asked for by name.
        if (!bind.loopback() && !tls && !o.insecure_http)
            throw BadInput("--http " + o.http +
                           " is not a loopback address: serve HTTPS with --tls-cert and "
                           "--tls-key, or allow plain HTTP with --insecure-http");
        // --rotate-token waits for rotate_token(), once every port of the run is bound.
        token = load_or_create_token(state_dir, false);
        metrics_token = load_or_create_token_file(state_dir, kMetricsTokenFileName, false);
        // Must exist before the server does, as the handler given to it dereferences the guard on
        // every request.
        guard.emplace(bind, o.allow_hosts, tls, secret, login_secret(token), o.trust_loopback);
        http = std::make_unique<HttpServer>(server_options(o, bind),
                                            [this](const HttpRequest& req) { return handle(req); });
        // With port 0 in --http the real port is known only from the server object. The guard
        // needs it before the first request, since the session cookie's name carries the port.
        port = http->port();
        guard->set_port(port);
    }

    HttpResponse handle(const HttpRequest& req) {
        // Comes before the routing, so it covers the login routes, the metrics and the public
        // files too.
        if (auto r = guard->check_origin(req)) return refusal(*r);
        const bool get = req.method == "GET" || req.method == "HEAD";
        const bool post = req.method == "POST";
        const std::string& p = req.path;
        // BadInput thrown while parsing a body or a parameter, or by the answer itself, becomes a
        // 400 here. Other exceptions pass through to the HttpServer.
        try {
            if (get && p == "/api/session") return session(req);
            if (post && p == "/api/login") return login(req, false);
            if (post && p == "/api/login-url") return login(req, true);
            if (get && p == "/api/status")
                return allowed(req, Access::read,
                               [&] { return json_response(200, api->status(figures())); });
            if (get && p == "/metrics") return metrics(req);
            if (get && p == "/api/variables")
                return allowed(req, Access::read, [&] {
                    return json_response(200, api->variables(VariableQuery::parse(req.params)));
                });
            if (get && p == "/api/log")
                return allowed(req, Access::read, [&] {
                    return json_response(200, api->log(req.param("level"), req.param("since")));
                });
            if (get && p == "/api/audit")
                return allowed(req, Access::read,
                               [&] { return json_response(200, api->audit(req.param("since"))); });
            if (get && p == "/api/stream")
                return allowed(req, Access::read, [&] { return stream(req); });
            // Counts as a change although it writes no variable: it alters a running stream that
            // the request names by id.
            if (post && p == "/api/stream/subscription")
                return allowed(req, Access::change, [&] { return resubscribe(req); });
            if (post && p == "/api/force")
                return allowed(req, Access::change, [&] {
                    return json_response(200,
                                         api->force(Api::parse_body(req.body), origin_of(req)));
                });
            if (post && p == "/api/write")
                return allowed(req, Access::change, [&] {
                    return json_response(200,
                                         api->write(Api::parse_body(req.body), origin_of(req)));
                });
            if (post && p == "/api/release")
                return allowed(req, Access::change, [&] {
                    return json_response(200,
                                         api->release(Api::parse_body(req.body), origin_of(req)));
                });
            // Anything outside /api/ is looked up as a page file. An unknown /api/ path, or a
            // known one with the wrong method, falls through to the 404 instead of getting the
            // login form.
            if (get && p.rfind("/api/", 0) != 0) return page(req);
            return error_response(404, error_code::not_found, "no such resource: " + p);
        } catch (const BadInput& e) {
            return error_response(400, error_code::bad_input, e.what());
        }
    }

    // The login off loopback and the session secret of state-changing requests come before
    // any answer is made.
    template <class F>
    HttpResponse allowed(const HttpRequest& req, Access access, F answer) {
        // The login is tested first, so a client without one gets 401 and not the refusal of
        // check_change. `answer` runs only after both tests, so a refused request never has its
        // body parsed.
        if (access != Access::open && !guard->logged_in(req))
            return error_response(401, error_code::login_required,
                                  "login required: POST the access token to /api/login");
        if (access == Access::change)
            if (auto r = guard->check_change(req)) return refusal(*r);
        return answer();
    }

    // Only the metrics token opens it: it reads, and the access token (which can force) is
    // never sent to a scraper.
    HttpResponse metrics(const HttpRequest& req) {
        const std::string auth = req.header("Authorization");
        const std::string scheme = "Bearer ";
        // At least one character must follow the scheme: "Bearer " alone has 7 characters, is not
        // longer than the scheme and counts as not given. The scheme is compared with its exact
        // case.
        const bool given =
            auth.size() > scheme.size() && auth.compare(0, scheme.size(), scheme) == 0;
        if (!given || !same_secret(auth.substr(scheme.size()), metrics_token)) {
            HttpResponse r =
                error_response(401, error_code::metrics_token,
                               "give the metrics token (state directory's metrics-token) as "
                               "Authorization: Bearer");
            r.add_header("WWW-Authenticate", "Bearer");
            return r;
        }
        HttpResponse r;
        r.mime = "text/plain; version=0.0.4; charset=utf-8";
        r.body = api->metrics(figures());
        return r;
    }

    HttpResponse session(const HttpRequest& req) {
        const bool in = guard->logged_in(req);
        HttpResponse r = json_response(
            200, {{"login_required", guard->login_required()}, {"logged_in", in}, {"tls", tls}});
        // Only a logged-in client is given the session cookie, as its value is the secret that
        // changes are checked against.
        if (in) r.add_header("Set-Cookie", guard->session_cookie());
        return r;
    }

    HttpResponse page(const HttpRequest& req) {
        std::string path = req.path == "/" ? "/index.html" : req.path;
        // Tested before the login state, so a one-time link works in a browser that has no cookies
        // yet. Both "/?nonce=..." and "/index.html?nonce=..." end here.
        if (path == "/index.html" && req.has_param("nonce")) return nonce_login(req);
        const bool in = guard->logged_in(req);
        // Without a login the index turns into the login form under the same URL, while other
        // files that are not public get a 401. A script or style request is thus never answered
        // with HTML.
        if (!in && !kPublicFiles.contains(path)) {
            if (path != "/index.html")
                return error_response(401, error_code::login_required,
                                      "login required: open / and give the access token");
            path = "/login.html";
        }
        const StaticFile* file = files.find(path);
        if (!file)
            return error_response(404, error_code::not_found, "no such resource: " + req.path);
        HttpResponse r;
        r.body = file->content;
        r.mime = file->mime;
        // Renews the cookie on each load of the page: the secret is new at every start of the
        // service, so a cookie from an earlier run no longer fits.
        if (path == "/index.html" && in) r.add_header("Set-Cookie", guard->session_cookie());
        return r;
    }

    // A link of `tavorin-plc login-url`: logs the browser in once, then sends it to the page
    // without the nonce in its address bar.
    HttpResponse nonce_login(const HttpRequest& req) {
        if (!nonces.take(req.param("nonce"), LoginNonces::Clock::now())) {
            HttpResponse r;
            r.status = 401;
            r.body = files.find("/login.html")->content;
            r.mime = "text/html; charset=utf-8";
            return r;
        }
        HttpResponse r;
        // 303 makes the browser fetch "/" with a GET, and the cookies set here let that request
        // in.
        r.status = 303;
        r.mime = "text/plain";
        r.body = "logged in\n";
        r.add_header("Location", "/");
        r.add_header("Set-Cookie", guard->session_cookie());
        r.add_header("Set-Cookie", guard->login_cookie());
        return r;
    }

    // /api/login hands out the cookies; /api/login-url a nonce for a one-time link instead.
    HttpResponse login(const HttpRequest& req, bool link) {
        if (!is_json(req))
            return error_response(415, error_code::not_json,
                                  "requests that change state must be application/json");
        const json body = Api::parse_body(req.body);
        // The token must be present as a string even where it is not compared, as with a vouched
        // link or when no login is required.
        const auto given = body.find("token");
        if (given == body.end() || !given->is_string())
            throw BadInput("\"token\" must be the access token");
        // A link asked for with this start's session secret (the service's own account, which
        // read web-session) needs no token check, so that guesses from elsewhere on the
        // machine cannot hold the operator back.
        const bool vouched = link && guard->has_session(req);
        // A link needs the token even on a server that requires no login, unless the request is
        // vouched for. A plain login is never vouched for, and skips the check only when no login
        // is required.
        if ((guard->login_required() || link) && !vouched) {
            const std::string text = given->get<std::string>();
            // The comparison is handed over as a function so that the throttle can turn an address
            // away without making it; `tried` is then false. same_secret keeps the time taken from
            // telling how much of a guess was right.
            const auto v = throttle.attempt(req.remote_addr, LoginThrottle::Clock::now(),
                                            [&] { return same_secret(text, token); });
            // Rounded up, so that a client obeying Retry-After does not come back too early: 1.2 s
            // is sent as 2.
            const auto secs = std::to_string(ceil<seconds>(v.wait).count());
            if (!v.tried) {
                HttpResponse r = error_response(429, error_code::login_throttled,
                                                "too many wrong tokens from this address or "
                                                "its network: try again in " +
                                                    secs + " s");
                r.add_header("Retry-After", secs);
                return r;
            }
            // Reached only by tries that were really compared, right or wrong; a throttled request
            // has returned above.
            audit_login(req, v.correct);
            if (!v.correct) {
                HttpResponse r = error_response(
                    401, error_code::wrong_token,
                    "wrong access token; the next try is possible in " + secs + " s");
                r.add_header("Retry-After", secs);
                return r;
            }
        }
        // No cookie is set for a link: the client asking (ctl, say) is not the browser that will
        // open it. That one gets its cookies from nonce_login.
        if (link)
            return json_response(200, {{"nonce", nonces.make(LoginNonces::Clock::now())},
                                       {"expires_in_s", LoginNonces::kLifetime.count()}});
        HttpResponse r = json_response(200, {{"ok", true}});
        r.add_header("Set-Cookie", guard->session_cookie());
        if (guard->login_required()) r.add_header("Set-Cookie", guard->login_cookie());
        return r;
    }

    // Every parameter is checked before a slot is taken; the slot goes back with the stream,
    // however it ends.
    HttpResponse stream(const HttpRequest& req) {
        const std::string subscribe = req.param("subscribe");
        if (!subscribe.empty() && subscribe != "none")
            throw BadInput("subscribe must be none (or left out for the vars given)");
        std::vector<int> indices;
        // With subscribe=none the stream starts without variables and `vars` is not read; the
        // client can name them later through resubscribe.
        if (subscribe.empty()) indices = EventStream::parse_vars(catalog, req.param("vars"));
        int hz = options.stream_hz;
        if (req.has_param("hz")) {
            const std::string text = req.param("hz");
            // Fewer than five digits keep stoi from overflowing, and the test must come first
            // because stoi throws on an empty text. With --stream-hz 20, "1" to "20" pass, while
            // "0", "21" and "5.5" are refused.
            const bool digits = !text.empty() && text.size() < 5 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(text) < 1 || std::stoi(text) > options.stream_hz)
                throw BadInput("hz must be 1.." + std::to_string(options.stream_hz));
            hz = std::stoi(text);
        }
        const std::string format = req.param("format");
        if (!format.empty() && format != "iec" && format != "json")
            throw BadInput("format must be json or iec");
        // Taken as the last step that can refuse the request. From here the slot belongs to
        // `slot`, then to the stream, so an exception on the way gives it back too.
        auto slot = slots.try_take();
        if (!slot)
            return error_response(
                503, error_code::too_many_streams,
                "too many live streams (--max-clients " + std::to_string(slots.max()) + ")");
        HttpResponse r;
        r.mime = "text/event-stream";
        r.add_header("X-Accel-Buffering", "no");
        auto stream =
            std::make_shared<EventStream>(*view, events, std::move(indices), hz, format == "iec",
                                          stopping, std::move(*slot), random_hex(16));
        {
            // Ended streams are swept out whenever a new one is added, so the map holds no more
            // than the live ones and those that ended since the last sweep.
            std::lock_guard lock(streams_mutex);
            for (auto it = streams.begin(); it != streams.end();)
                it = it->second.expired() ? streams.erase(it) : std::next(it);
            streams[stream->id()] = stream;
        }
        r.stream = std::move(stream);
        return r;
    }

    // {"stream": ID, "vars": [PATH...]} -> {"stream": ID, "vars": N}: the stream's variables
    // replaced without a reconnect.
    HttpResponse resubscribe(const HttpRequest& req) {
        const json body = Api::parse_body(req.body);
        const auto id = body.find("stream");
        if (id == body.end() || !id->is_string())
            throw BadInput("\"stream\" must be the id of a live stream (its hello's \"stream\")");
        const auto vars = body.find("vars");
        if (vars == body.end() || !vars->is_array())
            throw BadInput("\"vars\" must be an array of variable names");
        // All names are resolved before the stream is looked up, so a list with an entry that is
        // not a string changes nothing.
        std::vector<int> indices;
        for (const json& name : *vars) {
            if (!name.is_string()) throw BadInput("\"vars\" must be an array of variable names");
            indices.push_back(catalog.resolve(name.get<std::string>()).index);
        }
        std::shared_ptr<EventStream> stream;
        {
            // lock() makes the stream outlive the calls below even if its client leaves now; it
            // gives null for one that has just ended, answered like an unknown id. The mutex
            // covers only the lookup, so a resubscription holds up no other request.
            std::lock_guard lock(streams_mutex);
            const auto found = streams.find(id->get<std::string>());
            if (found != streams.end()) stream = found->second.lock();
        }
        if (!stream)
            return error_response(404, error_code::unknown_stream,
                                  "no live stream " + id->get<std::string>());
        const std::size_t n = stream->resubscribe(std::move(indices));
        return json_response(200, {{"stream", stream->id()}, {"vars", n}});
    }

    void audit_login(const HttpRequest& req, bool accepted) {
        if (view && view->audit) view->audit->login(origin_of(req), accepted);
    }

    ServerFigures figures() const { return {rate.rate(), slots.used(), slots.max(), started_ms}; }

    void monitor_loop(StoppableThread& t) {
        // Records once at the start and then every 250 ms until wait_for reports the stop. The
        // meter turns the growing count of received samples into the rate that figures() hands
        // out.
        do rate.record(RateMeter::Clock::now(), view->session.stats().received);
        while (!t.wait_for(milliseconds(250)));
    }

    std::string scheme() const { return tls ? "https" : "http"; }

    WebOptions options;
    const Catalog& catalog;
    std::filesystem::path state_dir;
    // Empty until start(). The handlers dereference view and api without a test, so both must be
    // set before the server begins to serve.
    std::optional<ServiceView> view;  // from start() on
    std::optional<Api> api;
    Endpoint bind;
    bool tls;
    std::string secret;
    std::string token;
    std::string metrics_token;
    std::optional<AccessGuard> guard;
    LoginThrottle throttle;
    LoginNonces nonces;
    StaticFiles files;
    RateMeter rate;
    StreamSlots slots;
    SampleEvents events{catalog};
    std::mutex streams_mutex;
    // Weak, so that an entry here does not keep an ended stream, and with it its slot, alive.
    std::map<std::string, std::weak_ptr<EventStream>> streams;  // the live ones by id
    // Declared after the guard, the files, the events and the stream map that its handler uses, so
    // it is destroyed before them.
    std::unique_ptr<HttpServer> http;
    int port = 0;
    const int64_t started_ms =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Each stream is given this flag, and stop() sets it before the sockets close.
    std::atomic<bool> stopping{false};
    bool started = false;
    StoppableThread monitor;
    DebugSession::Subscription whole;  // a small program's every variable
};

void WebServer::subscribe_small(DebugSession& session) {
    // A second call changes nothing while the first subscription is held, and a catalogue above
    // the limit is left to the streams' own subscriptions. `whole` holds the subscription for as
    // long as the server exists.
    if (impl_->catalog.variables().size() > kWholeUpTo || impl_->whole) return;
    std::vector<int> all;
    for (const Variable& v : impl_->catalog.variables()) all.push_back(v.index);
    impl_->whole = session.subscribe(std::move(all));
}

WebServer::WebServer(const WebOptions& options, const Catalog& catalog,
                     const std::filesystem::path& state_dir)
    : impl_(std::make_unique<Impl>(options, catalog, state_dir)) {}

WebServer::~WebServer() {
    stop();
}

void WebServer::start(const ServiceView& service) {
    Impl& i = *impl_;
    if (i.started) return;
    // view comes first, as the Api is built from it. Copying a ServiceView copies its references,
    // so the service's parts must outlive this server.
    i.view.emplace(service);
    i.api.emplace(*i.view);
    // Each stream subscribes to the variables it shows; nothing is traced for the server.
    i.started = true;
    i.monitor.start([&i](StoppableThread& t) { i.monitor_loop(t); });
    i.http->start();
    const std::string local =
        bracketed(i.bind, i.bind.any() ? (i.bind.ipv6() ? "::1" : "127.0.0.1") : i.bind.host());
    // Written last, so that whoever finds the file finds a server that is already started.
    write_session_file(i.state_dir, {i.scheme() + "://" + local + ":" + std::to_string(i.port),
                                     i.guard->cookie_name(), i.secret});
}

void WebServer::stop() {
    Impl& i = *impl_;
    if (!i.started) return;
    i.started = false;
    // Goes first, so that a new `ctl` no longer finds this server while it shuts down. Passing the
    // secret leaves the file of a newer start in place.
    remove_session_file(i.state_dir, i.secret);
    // Must precede the server's stop: the streams need to see the flag to send their `end` within
    // the grace time.
    i.stopping = true;
    i.http->stop(kStreamGrace);
    i.monitor.stop();
}

void WebServer::rotate_token() {
    Impl& i = *impl_;
    // Replaces the token file as well, so the old token stops working for later starts too.
    i.token = load_or_create_token(i.state_dir, true);
    // Before start(): no request is served yet, so the login secret can change with the token.
    i.guard.emplace(i.bind, i.options.allow_hosts, i.tls, i.secret, login_secret(i.token),
                    i.options.trust_loopback);
    // A new guard does not know the port, which the constructor had set on the old one.
    i.guard->set_port(i.port);
}

std::string WebServer::url() const {
    // Uses the port really bound, not the one in --http, which may be 0. Unlike the address in the
    // session file, a wildcard host is shown as it was given.
    return impl_->scheme() + "://" + bracketed(impl_->bind, impl_->bind.host()) + ":" +
           std::to_string(impl_->port) + "/";
}

std::string WebServer::login_text() const {
    // Asks the guard rather than the option, so the text tells what requests will really meet.
    return impl_->guard->login_required()
               ? "every client logs in with the access token (tavorin-plc token, login-url)"
               : "no login for clients on this machine (--trust-loopback): any local account "
                 "may force variables";
}

int WebServer::port() const {
    return impl_->port;
}

std::string WebServer::endpoint() const {
    return bracketed(impl_->bind, impl_->bind.host()) + ":" + std::to_string(impl_->port);
}

}  // namespace tavorin
