/*
 * Binds the web debugger's command-line options to a WebOptions, and cuts the host out of an
 * authority. The checks here look at one option at a time (a file exists, a number is 1 to 1000);
 * rules that join several, such as a certificate needing its key, are applied when WebServer is
 * constructed.
 */
#include "host/web/web_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "host/util/absolute_path.h"

namespace tavorin {

void add_web_options(CLI::App& run, WebOptions& o) {
    // The options keep references into `o`, so it must outlive the parsing. capture_default_str
    // reads the defaults now, so `o` must already hold them.
    run.add_flag_callback(
        "--no-http", [&o] { o.enabled = false; }, "Serve no web debugger");
    run.add_option("--http", o.http, "Address and port of the web debugger (port 0: any free)")
        ->capture_default_str();
    run.add_option("--allow-host", o.allow_hosts,
                   "Another name by which browsers reach the server (Host header check)");
    run.add_option("--tls-cert", o.tls_cert, "PEM certificate: serve HTTPS")
        ->check(CLI::ExistingFile)
        ->transform(absolute_path());
    run.add_option("--tls-key", o.tls_key, "PEM private key of --tls-cert")
        ->check(CLI::ExistingFile)
        ->transform(absolute_path());
    run.add_flag("--insecure-http", o.insecure_http,
                 "Allow plain HTTP on an address that is not loopback");
    run.add_flag("--trust-loopback", o.trust_loopback,
                 "On a loopback address, let every local client in without a login (a "
                 "single-user machine)");
    run.add_flag("--rotate-token", o.rotate_token,
                 "Replace the access token in the state directory at this start");
    run.add_option("--stream-hz", o.stream_hz, "Most stream events per second per client")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    run.add_option("--max-clients", o.max_clients, "Most concurrent live streams")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    run.add_option("--web-root", o.web_root, "Directory of the page's files")
        ->check(CLI::ExistingDirectory)
        ->transform(absolute_path());
}

std::string host_part(const std::string& authority) {
    std::string h;
    if (!authority.empty() && authority.front() == '[') {
        // "[::1]:8080" has its bracket at 4, so three characters from 1 give "::1". Without a
        // closing bracket the rest of the text is taken. The brackets must be handled first, as
        // cutting at the first ':' would leave just "[".
        const auto close = authority.find(']');
        h = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        h = authority.substr(0, authority.find(':'));
    }
    std::transform(h.begin(), h.end(), h.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h;
}

}  // namespace tavorin
