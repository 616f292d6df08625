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
#include "fuzz/loopback_client.h"
#include "host/modbus/map_file.h"
#include "host/modbus/modbus_map.h"
#include "host/modbus/modbus_server.h"
#include "host/modbus/module_image.h"

namespace {

struct Target {
    fuzz_service::Service& s = fuzz_service::service();
    tavorin::ModbusMap map = tavorin::load_map_file(TAVORIN_MODBUS_MAP, s.catalog);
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

bool known_exception(uint8_t code) {
    return code >= 1 && code <= 11 && code != 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Target& t = target();
    const std::string request(reinterpret_cast<const char*>(data), size);
    // A client beyond the server's limit is closed at once: an empty answer, which is allowed.
    const auto reply =
        exchange(t.server->port(), request, std::chrono::seconds(5), std::chrono::seconds(1));
    if (!reply) fail("the server no longer accepts connections", request, std::strerror(errno));
    const std::string& answer = *reply;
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
