// host/web/web_server.h
// The web debugger inside `tavorin-plc run`: the page, the JSON API and the live streams,
// served by cpp-httplib on threads of its own (never the tick thread). See access_guard.h for
// who may use it.
//
// Construct it before startPLC (it checks the options, loads the page and binds the port, so
// a mistake is reported before the PLC starts); start() after startPLC returned 0; stop()
// before the debug session and stopPLC stop (it ends every stream within a quarter second and
// joins its threads). Construction throws BadInput for bad options and RuntimeFailure when the
// port cannot be bound or the certificate not used. The methods: the run thread.
#pragma once
#include <memory>
#include <string>

#include "host/web/service_view.h"
#include "host/web/web_options.h"

namespace tavorin {

class WebServer {
public:
    WebServer(const WebOptions& options, const ServiceView& service);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    void start();
    void stop();

    // For the banner: "http://127.0.0.1:8080/" (the port actually bound).
    std::string url() const;
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavorin
