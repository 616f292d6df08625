// host/web/web_server.h
// The web debugger inside `tavorin-plc run`: the page, the JSON API and the live streams,
// served by HttpServer on threads of its own (never the tick thread). See access_guard.h for
// who may use it.
//
// Construct it before startPLC, in the state directory: it checks the options, loads the page,
// makes the access token and binds the port, so that a mistake is reported before the PLC
// starts (BadInput for bad options, RuntimeFailure when the port cannot be bound or the
// certificate not used). start() after startPLC returned 0: it serves; each stream subscribes
// to the variables it shows (and a small program is traced whole, see subscribe_small). stop()
// before the debug session stops: it ends every stream within a third of a second, closes every
// connection and joins its threads, within a second whatever the clients do. The run thread.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "host/debug/debug_session.h"
#include "host/web/service_view.h"
#include "host/web/web_options.h"

namespace tavorin {

class WebServer {
  public:
    WebServer(const WebOptions& options, const Catalog& catalog,
              const std::filesystem::path& state_dir);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Replaces the access token (--rotate-token); before start(), once the run has bound
    // every port, so that a start that fails keeps the old one.
    void rotate_token();
    // Before startPLC: a program of at most kWholeUpTo variables stays traced whole while the
    // server runs, so that /api/variables and ctl show every value as they always did, without
    // a stream. A larger one is traced only as far as streams and the rest subscribe.
    static constexpr std::size_t kWholeUpTo = 1000;
    void subscribe_small(DebugSession& session);
    void start(const ServiceView& service);
    void stop();

    // For the banner: "http://127.0.0.1:8080/" (the port actually bound).
    std::string url() const;
    // For the banner: who must log in.
    std::string login_text() const;
    int port() const;
    // As bound: "127.0.0.1:8080", "[::1]:8080".
    std::string endpoint() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavorin
