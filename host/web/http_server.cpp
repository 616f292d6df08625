#include "host/web/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/errors.h"
#include "host/util/json_text.h"
#include "host/util/stoppable_thread.h"
#include "host/util/wait_until.h"

namespace tavorin {

using namespace std::chrono;
using Clock = steady_clock;

namespace {

constexpr unsigned kThreads = 4;
constexpr std::size_t kConnectionMemory = 32 * 1024;
// Descriptors kept for everything else in the process: the retain file and its backup, the
// Modbus server's clients, the log, Python, the module.
constexpr std::size_t kReservedDescriptors = 96;
// Connections the event loop may take on beyond the total while the ones shut down to make
// room are still closing.
constexpr std::size_t kSlack = 16;
// How often a waiting stream is looked at again, and the deadlines swept.
constexpr milliseconds kPumpPeriod{20};
// How often a stream looks whether its client went away.
constexpr milliseconds kLookForGoneClient{250};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeFailure(path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t open_descriptors() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// The total of ConnectionLimits, lowered so that the descriptor limit keeps its reserve.
std::size_t descriptor_budget(std::size_t wanted) {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return wanted;
    const std::size_t limit = static_cast<std::size_t>(r.rlim_cur);
    const std::size_t used = open_descriptors() + kReservedDescriptors + kSlack + 2 * kThreads;
    const std::size_t left = limit > used ? limit - used : 0;
    return std::max<std::size_t>(std::min(wanted, left), 4);
}

// A request's state between the calls libmicrohttpd makes for it.
struct Exchange {
    std::string body;
    bool refused = false;     // answered already
    bool over_limit = false;  // the body passed the limit: 413 at its end
    std::size_t dropped = 0;  // bytes of body dropped since
};

// How much of a body past the limit a TLS connection may still send before it is cut off.
constexpr std::size_t kLongestDrop = 1024 * 1024;

// One live stream's answer.
struct StreamContext {
    HttpServer::Impl* server;
    MHD_Connection* connection;
    int fd;
    std::shared_ptr<StreamSource> source;
    std::string pending;
    bool over = false;
    Clock::time_point looked{};  // when the client's going away was last looked for
};

struct HeadCount {
    std::size_t fields = 0;
    std::size_t bytes = 0;
    std::size_t hosts = 0;
    std::string content_length;
};

MHD_Result count_field(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& c = *static_cast<HeadCount*>(cls);
    ++c.fields;
    c.bytes += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
    if (::strcasecmp(key, "Host") == 0) ++c.hosts;
    if (::strcasecmp(key, "Content-Length") == 0 && value) c.content_length = value;
    return MHD_YES;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpRequest*>(cls)->headers.emplace(key, value ? value : "");
    return MHD_YES;
}

MHD_Result collect_param(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpRequest*>(cls)->params.emplace(key, value ? value : "");
    return MHD_YES;
}

}  // namespace

HttpResponse error_response(int status, const char* code, const std::string& message) {
    HttpResponse r;
    r.status = status;
    r.body = json_text(nlohmann::json{{"error", message}, {"code", code}});
    return r;
}

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string HttpRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::param(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

struct HttpServer::Impl {
    Impl(HttpServerOptions o, Handler h)
        : options(std::move(o)),
          handler(std::move(h)),
          table(limits_within_descriptors(options.connections)) {
        if (!options.tls_cert_file.empty()) {
            cert = read_file(options.tls_cert_file);
            key = read_file(options.tls_key_file);
            check_certificate();
        }
        listen_socket();
    }

    ~Impl() {
        if (listen_fd >= 0) ::close(listen_fd);
    }

    static ConnectionLimits limits_within_descriptors(ConnectionLimits l) {
        l.total = descriptor_budget(l.total);
        return l;
    }

    void check_certificate() {
        // A daemon without a socket loads the pair as the real one will, so that a bad pair
        // is reported before the PLC starts.
        MHD_Daemon* d =
            MHD_start_daemon(MHD_USE_TLS | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
                             &Impl::on_request, this, MHD_OPTION_HTTPS_MEM_KEY, key.c_str(),
                             MHD_OPTION_HTTPS_MEM_CERT, cert.c_str(), MHD_OPTION_END);
        if (d == nullptr)
            throw RuntimeFailure("cannot serve HTTPS with --tls-cert " + options.tls_cert_file +
                                 " and --tls-key " + options.tls_key_file +
                                 ": not a matching PEM certificate and key");
        MHD_stop_daemon(d);
    }

    void listen_socket() {
        // IPv6 only on an IPv6 address: the Host check knows the address as it was given.
        listen_fd = bind_endpoint(options.bind, "--http", {.v6_only = true});
        bound_port = Endpoint::bound(listen_fd).port();
    }

    void start() {
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
        if (options.bind.ipv6()) flags |= MHD_USE_IPv6;
        std::vector<MHD_OptionItem> o = {
            {MHD_OPTION_LISTEN_SOCKET, listen_fd, nullptr},
            {MHD_OPTION_THREAD_POOL_SIZE, kThreads, nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(table.limits().total + kSlack),
             nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, options.idle_timeout_s, nullptr},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::on_connection), this},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::on_completed), this},
        };
        if (!cert.empty()) {
            flags |= MHD_USE_TLS;
            o.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key.data()});
            o.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, cert.data()});
        }
        o.push_back({MHD_OPTION_END, 0, nullptr});
        daemon = MHD_start_daemon(flags, 0, &Impl::on_accept, this, &Impl::on_request, this,
                                  MHD_OPTION_ARRAY, o.data(), MHD_OPTION_END);
        if (daemon == nullptr)
            throw RuntimeFailure("web debugger: cannot serve on " + options.bind.to_string());
        listen_fd = -1;  // the daemon's now
        pump.start([this](StoppableThread& t) { pump_loop(t); });
    }

    void stop(milliseconds grace) {
        if (daemon == nullptr) return;
        wait_until(
            Clock::now() + grace, [this] { return streams.load() == 0; }, milliseconds(5));
        pump.stop();
        {
            // No stream waits off the loop from here on: a stopping daemon must find none.
            std::lock_guard lock(waiting_mutex);
            closing = true;
            for (StreamContext* s : waiting) MHD_resume_connection(s->connection);
            waiting.clear();
        }
        MHD_stop_daemon(daemon);
        daemon = nullptr;
    }

    void pump_loop(StoppableThread& t) {
        for (bool last = false; !last;) {
            last = t.wait_for(kPumpPeriod);
            wake_streams();
            table.sweep(Clock::now());
        }
    }

    // Only the streams with something to send: each wake costs the daemon a round of
    // system calls, and most streams are paced below the pump.
    void wake_streams() {
        const auto now = Clock::now();
        std::lock_guard lock(waiting_mutex);
        std::erase_if(waiting, [now](StreamContext* s) {
            if (!s->source->due(now)) return false;
            MHD_resume_connection(s->connection);
            return true;
        });
    }

    // ---- libmicrohttpd's callbacks ----

    static MHD_Result on_accept(void* cls, const sockaddr* addr, socklen_t) {
        auto& self = *static_cast<Impl*>(cls);
        return self.table.admit(peer_address(addr), Clock::now()) ? MHD_YES : MHD_NO;
    }

    static void on_connection(void* cls, MHD_Connection* c, void** socket_context,
                              MHD_ConnectionNotificationCode code) {
        auto& self = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* addr =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            *socket_context =
                self.table.opened(fd ? fd->connect_fd : -1,
                                  peer_address(addr ? addr->client_addr : nullptr), Clock::now());
        } else {
            self.table.closed(static_cast<ConnectionTable::Connection*>(*socket_context));
            *socket_context = nullptr;
        }
    }

    static void on_completed(void* cls, MHD_Connection* c, void** con_cls,
                             MHD_RequestTerminationCode) {
        auto& self = *static_cast<Impl*>(cls);
        delete static_cast<Exchange*>(*con_cls);
        *con_cls = nullptr;
        self.table.set_phase(record(c), ConnectionTable::Phase::waiting, Clock::now());
    }

    static ConnectionTable::Connection* record(MHD_Connection* c) {
        const MHD_ConnectionInfo* i =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return i ? static_cast<ConnectionTable::Connection*>(i->socket_context) : nullptr;
    }

    static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method,
                                 const char*, const char* upload, std::size_t* upload_size,
                                 void** con_cls) {
        auto& self = *static_cast<Impl*>(cls);
        auto* ex = static_cast<Exchange*>(*con_cls);
        if (ex == nullptr) {
            ex = new Exchange;
            *con_cls = ex;
            return self.check_head(c, url, *ex);
        }
        if (ex->refused) {
            *upload_size = 0;
            return MHD_YES;
        }
        if (ex->over_limit) {
            // A body past the limit over TLS: dropped as it comes, answered at its end, and
            // cut off when it goes on for long (no answer can be sent mid-body there).
            if (*upload_size == 0)
                return self.refuse(c, *ex, 413, error_code::body_too_large,
                                   "the request body is larger than 64 KiB");
            ex->dropped += *upload_size;
            *upload_size = 0;
            return ex->dropped > kLongestDrop ? MHD_NO : MHD_YES;
        }
        if (*upload_size > 0) {
            if (ex->body.size() + *upload_size > self.options.body_bytes) {
                *upload_size = 0;
                ex->body.clear();
                ex->body.shrink_to_fit();
                return self.refuse_mid_body(c, *ex);
            }
            ex->body.append(upload, *upload_size);
            *upload_size = 0;
            return MHD_YES;
        }
        self.table.set_phase(record(c), ConnectionTable::Phase::answering, Clock::now());
        HttpRequest req;
        req.method = method;
        req.path = url;
        req.body = std::move(ex->body);
        MHD_get_connection_values(c, MHD_HEADER_KIND, &collect_header, &req);
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collect_param, &req);
        if (const MHD_ConnectionInfo* a =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            const PeerAddress p = peer_address(a->client_addr);
            req.remote_addr = p.text;
            req.remote_port = p.port;
            req.remote_loopback = p.loopback;
        }
        HttpResponse res;
        try {
            res = self.handler(req);
        } catch (const std::exception& e) {
            res = error_response(500, error_code::internal, e.what());
        } catch (...) {
            res = error_response(500, error_code::internal, "internal error");
        }
        return self.send(c, res);
    }

    MHD_Result check_head(MHD_Connection* c, const char* url, Exchange& ex) {
        HeadCount count;
        count.bytes = std::strlen(url);
        MHD_get_connection_values(c, MHD_HEADER_KIND, &count_field, &count);
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &count_field, &count);
        if (count.fields > options.head_fields || count.bytes > options.head_bytes)
            return refuse(c, ex, 431, error_code::head_too_large,
                          "the request head is larger than 100 fields or 16 KiB");
        if (count.hosts > 1)
            return refuse(c, ex, 400, error_code::duplicate_host,
                          "the request names more than one Host");
        if (!count.content_length.empty()) {
            const std::string& n = count.content_length;
            const bool digits = n.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || n.size() > 18) {
                return refuse(c, ex, 413, error_code::body_too_large,
                              "the request body is larger than 64 KiB");
            }
            const unsigned long long length = std::stoull(n);
            if (length > static_cast<unsigned long long>(options.body_bytes)) {
                // Over TLS an answer sent before the body is lost when the connection closes
                // under a client still sending it: a body that is not a flood is dropped as it
                // comes and answered at its end, as one found too long mid-body is.
                if (!cert.empty() && length <= kLongestDrop) {
                    ex.over_limit = true;
                    return MHD_YES;
                }
                return refuse(c, ex, 413, error_code::body_too_large,
                              "the request body is larger than 64 KiB");
            }
        }
        return MHD_YES;
    }

    // libmicrohttpd takes an answer only before the body or after all of it. On plain HTTP the
    // answer is written to the socket here, before the connection closes: the client learns
    // at once, and nothing more is read. Over TLS the rest is dropped unread up to
    // kLongestDrop and the answer follows the body.
    MHD_Result refuse_mid_body(MHD_Connection* c, Exchange& ex) {
        const std::string message = "the request body is larger than 64 KiB";
        if (!cert.empty()) {
            ex.over_limit = true;
            return MHD_YES;
        }
        const ConnectionTable::Connection* conn = record(c);
        if (conn == nullptr || conn->fd < 0) return MHD_NO;
        const HttpResponse r = error_response(413, error_code::body_too_large, message);
        std::string raw = "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n";
        for (const auto& [name, value] : options.default_headers)
            raw += name + ": " + value + "\r\n";
        raw += "Content-Type: " + r.mime + "\r\nContent-Length: " + std::to_string(r.body.size()) +
               "\r\n\r\n" + r.body;
        [[maybe_unused]] const ssize_t sent =
            ::send(conn->fd, raw.data(), raw.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(conn->fd, SHUT_WR);
        return MHD_NO;
    }

    MHD_Result refuse(MHD_Connection* c, Exchange& ex, int status, const char* code,
                      const std::string& message) {
        ex.refused = true;
        ex.body.clear();
        ex.body.shrink_to_fit();
        HttpResponse r = error_response(status, code, message);
        r.add_header("Connection", "close");
        return send(c, r);
    }

    MHD_Result send(MHD_Connection* c, const HttpResponse& res) {
        MHD_Response* r = nullptr;
        if (res.stream) {
            const ConnectionTable::Connection* conn = record(c);
            auto* s = new StreamContext{this, c, conn ? conn->fd : -1, res.stream, {}, false};
            r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &Impl::read_stream,
                                                  s, &Impl::free_stream);
            if (r == nullptr) {
                delete s;
                return MHD_NO;
            }
            streams.fetch_add(1);
            table.set_phase(record(c), ConnectionTable::Phase::streaming, Clock::now());
        } else {
            r = MHD_create_response_from_buffer(res.body.size(), const_cast<char*>(res.body.data()),
                                                MHD_RESPMEM_MUST_COPY);
            if (r == nullptr) return MHD_NO;
        }
        for (const auto& [name, value] : options.default_headers)
            MHD_add_response_header(r, name.c_str(), value.c_str());
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, res.mime.c_str());
        for (const auto& [name, value] : res.headers)
            MHD_add_response_header(r, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(res.status), r);
        MHD_destroy_response(r);
        return queued;
    }

    static ssize_t read_stream(void* cls, uint64_t, char* buf, std::size_t max) {
        auto& s = *static_cast<StreamContext*>(cls);
        // A stream's client sends nothing after its request: the end of its input is its
        // going away, seen here within kLookForGoneClient rather than after writes into the
        // void. Not looked for at every event: it costs a system call each time.
        const auto now = Clock::now();
        if (s.fd >= 0 && now - s.looked >= kLookForGoneClient) {
            s.looked = now;
            char peek;
            if (::recv(s.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        if (s.pending.empty() && !s.over) s.pending = s.source->poll(now, s.over);
        if (!s.pending.empty()) {
            const std::size_t n = std::min(max, s.pending.size());
            std::memcpy(buf, s.pending.data(), n);
            s.pending.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        if (s.over) return MHD_CONTENT_READER_END_OF_STREAM;
        Impl& self = *s.server;
        std::lock_guard lock(self.waiting_mutex);
        if (self.closing) return MHD_CONTENT_READER_END_WITH_ERROR;
        self.waiting.push_back(&s);
        MHD_suspend_connection(s.connection);
        return 0;
    }

    static void free_stream(void* cls) {
        auto* s = static_cast<StreamContext*>(cls);
        Impl& self = *s->server;
        {
            std::lock_guard lock(self.waiting_mutex);
            std::erase(self.waiting, s);
        }
        delete s;
        self.streams.fetch_sub(1);
    }

    HttpServerOptions options;
    Handler handler;
    ConnectionTable table;
    std::string cert;
    std::string key;
    int listen_fd = -1;
    int bound_port = 0;
    MHD_Daemon* daemon = nullptr;
    std::atomic<int> streams{0};

    StoppableThread pump;

    std::mutex waiting_mutex;
    std::vector<StreamContext*> waiting;  // suspended streams, resumed by the pump
    bool closing = false;
};

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() {
    stop(milliseconds(0));
}

void HttpServer::start() {
    impl_->start();
}

void HttpServer::stop(milliseconds grace) {
    impl_->stop(grace);
}

int HttpServer::port() const {
    return impl_->bound_port;
}

bool HttpServer::tls() const {
    return !impl_->cert.empty();
}

std::size_t HttpServer::connection_limit() const {
    return impl_->table.limits().total;
}

std::size_t HttpServer::open_streams() const {
    return static_cast<std::size_t>(impl_->streams.load());
}

}  // namespace tavorin
