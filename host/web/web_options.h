// host/web/web_options.h
// The web debugger's command-line options on `run`, and the address it binds to.
#pragma once
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tavorin {

struct WebOptions {
    bool enabled = true;                   // --no-http turns the server off
    std::string http = "127.0.0.1:8080";   // --http ADDR:PORT
    std::vector<std::string> allow_hosts;  // --allow-host NAME: more names for the Host check
    std::string tls_cert;                  // --tls-cert PEM (absolute once parsed)
    std::string tls_key;                   // --tls-key PEM
    bool insecure_http = false;            // --insecure-http: plain HTTP off loopback
    bool rotate_token = false;             // --rotate-token: a new access token at this start
    bool trust_loopback = false;           // --trust-loopback: no login for loopback clients
    int stream_hz = 20;                    // --stream-hz: most events per second per stream
    int max_clients = 32;                  // --max-clients: concurrent streams
    std::string web_root;                  // --web-root DIR: the page's files (default found)
};

// Registers the options on the `run` subcommand. Paths become absolute while parsing, before
// `run` changes into its state directory.
void add_web_options(CLI::App& run, WebOptions& o);

// host[:port] of a URL authority or Host header, brackets of IPv6 removed, lower case.
std::string host_part(const std::string& authority);

}  // namespace tavorin
