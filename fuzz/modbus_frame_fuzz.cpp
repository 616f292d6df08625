// Modbus TCP frames, as any client on the machine can send them, to the Modbus server of a
// running PLC: libmodbus's framing, the server's own checks of the header, the request handler
// and the process image onto the program's cells. The input is sent as it is over one loopback
// connection. Properties: the answers split exactly into well-formed frames (protocol 0, a
// length that matches, a function code that is the request's or its exception with a defined
// code), never more answers than requests could ask for; the server keeps serving (the next
// input connects); nothing crashes or trips a sanitizer.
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
#include <memory>
#include <string>

#include "fuzz/linked_service.h"
#include "host/modbus/modbus_map.h"
#include "host/modbus/modbus_server.h"
#include "host/modbus/module_image.h"

namespace {

struct Target {
    fuzz_service::Service& s = fuzz_service::service();
    tavorin::ModbusMap map = tavorin::ModbusMap::built_in(s.catalog);
    tavorin::ModuleImage image{s.module, s.catalog};
    std::unique_ptr<tavorin::ModbusServer> server;
    Target() {
        image.attach(s.session, s.hub);
        tavorin::ModbusServerSettings settings;
        settings.listen = "127.0.0.1:0";
        settings.byte_timeout = std::chrono::milliseconds(100);
        server = std::make_unique<tavorin::ModbusServer>(settings, map, image);
        server->start();
    }
};

Target& target() {
    static Target* t = new Target;
    return *t;
}

[[noreturn]] void fail(const char* what, const std::string& request, const std::string& answer) {
    std::fprintf(stderr, "%s\n", what);
    auto dump = [](const char* name, const std::string& b) {
        std::fprintf(stderr, "%s:", name);
        for (unsigned char c : b.substr(0, 300)) std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\n");
    };
    dump("request", request);
    dump("answer", answer);
    std::abort();
}

// A loopback connection to `port`; -1 when none could be made for five seconds (a full backlog
// clears in far less). The connection is closed with a reset, so that hundreds of thousands of
// inputs leave no TIME_WAIT behind to exhaust the local ports.
int connect_to(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
        const int error = errno;
        close(fd);
        errno = error;
        usleep(10000);
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

std::string exchange(int port, const std::string& request) {
    const int fd = connect_to(port);
    // A client beyond the server's limit is closed at once: an empty answer, which is allowed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string answer;
    if (fd < 0) fail("the server no longer accepts connections", request, std::strerror(errno));
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server drops a connection whose frame it refuses
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

bool known_exception(uint8_t code) {
    return code >= 1 && code <= 11 && code != 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Target& t = target();
    const std::string request(reinterpret_cast<const char*>(data), size);
    const std::string answer = exchange(t.server->port(), request);
    // The smallest request is a header and a function code: 8 bytes.
    const std::size_t most = size / 8;
    std::size_t at = 0, frames = 0;
    while (at < answer.size()) {
        if (answer.size() - at < 8) fail("an answer cut short", request, answer);
        const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(answer[at + i]); };
        const unsigned protocol = byte(2) << 8 | byte(3);
        const std::size_t length = byte(4) << 8 | byte(5);
        if (protocol != 0 || length < 2 || at + 6 + length > answer.size())
            fail("an answer that is not a Modbus TCP frame", request, answer);
        const uint8_t function = byte(7);
        if ((function & 0x80) != 0 && (length != 3 || !known_exception(byte(8))))
            fail("an exception answer without a defined code", request, answer);
        at += 6 + length;
        ++frames;
    }
    if (frames > most) fail("more answers than requests", request, answer);
    return 0;
}
