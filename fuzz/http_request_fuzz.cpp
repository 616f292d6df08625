// Whole HTTP requests, as any client on the machine can send them, to the web debugger of a
// running PLC: the server's parsing, the access checks, the routes, the JSON API and the page.
// The input is sent as it is over a loopback connection, with two placeholders replaced so that
// the fuzzer can reach past the access checks: @HOST@ becomes the server's own host:port and
// @COOKIE@ this start's session cookie. Properties: the server answers with an HTTP status
// line or closes, never anything else; it keeps serving (the next input connects); a refused
// request (4xx) changes nothing; nothing in the service crashes or trips a sanitizer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/linked_service.h"
#include "fuzz/loopback_client.h"
#include "host/web/secrets.h"

namespace {

struct Target {
    fuzz_service::Service& s = fuzz_service::service();
    int port = s.web->port();
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string cookie;
    Target() {
        const auto session = tavorin::read_session_file(s.state_dir);
        if (!session) std::abort();
        cookie = session->cookie + "=" + session->secret;
    }
};

Target& target() {
    static Target* t = new Target;
    return *t;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

[[noreturn]] void fail(const char* what, const std::string& request, const std::string& answer) {
    std::fprintf(stderr, "%s\n--- request\n%s\n--- answer\n%.400s\n", what, request.c_str(),
                 answer.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Target& t = target();
    std::string request(reinterpret_cast<const char*>(data), size);
    replace_all(request, "@HOST@", t.host);
    replace_all(request, "@COOKIE@", t.cookie);
    const auto forced_before = t.s.session.states();
    const auto reply =
        exchange(t.port, request, std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    if (!reply) fail("the server no longer accepts connections", request, std::strerror(errno));
    const std::string& answer = *reply;
    if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0)
        fail("an answer that is not HTTP", request, answer);
    const bool refused = answer.size() >= 10 && answer[9] == '4';
    if (refused) {
        const auto forced_after = t.s.session.states();
        for (std::size_t i = 0; i < forced_after.size(); ++i) {
            if (forced_after[i].forced != forced_before[i].forced ||
                forced_after[i].forced_value != forced_before[i].forced_value)
                fail("a refused request changed a force", request, answer);
        }
    }
    return 0;
}
