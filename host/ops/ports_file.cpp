/*
 * Turns the list of listening sockets into one JSON object keyed by name, and writes or removes it
 * as a file in the state directory. A malformed endpoint throws while the text is being built,
 * before anything is written.
 */
#include "host/ops/ports_file.h"

#include <unistd.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "host/errors.h"
#include "host/ops/state_dir.h"

namespace tavorin {

namespace {

// "ADDR:PORT" or "[V6]:PORT" into the address without brackets and the port.
nlohmann::json endpoint_json(const ListeningPort& p) {
    // The last colon separates the port, since an IPv6 address has colons of its own: in
    // "[::1]:5020" it is at index 5, giving port 5020 and, without brackets, address "::1".
    const std::size_t colon = p.endpoint.rfind(':');
    int port = -1;
    if (colon != std::string::npos) {
        const char* first = p.endpoint.data() + colon + 1;
        const char* last = p.endpoint.data() + p.endpoint.size();
        const auto [end, error] = std::from_chars(first, last, port);
        // The whole rest must be digits: "50x" stops early and is refused, while 70000 parses and
        // fails the range check below.
        if (error != std::errc() || end != last || first == last) port = -1;
    }
    if (port < 0 || port > 65535) {
        throw RuntimeFailure("the " + p.name + " endpoint '" + p.endpoint + "' has no port");
    }
    std::string address = p.endpoint.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    nlohmann::json j = {{"address", address}, {"port", port}};
    if (!p.url.empty()) j["url"] = p.url;
    return j;
}

}  // namespace

std::string ports_json(const std::vector<ListeningPort>& ports) {
    nlohmann::json j = {{"pid", ::getpid()}};
    for (const ListeningPort& p : ports) {
        if (!p.endpoint.empty()) j[p.name] = endpoint_json(p);
    }
    return j.dump() + "\n";
}

void write_ports_file(const std::filesystem::path& state_dir,
                      const std::vector<ListeningPort>& ports) {
    write_state_file(state_dir / kPortsFileName, ports_json(ports), 0644);
}

void remove_ports_file(const std::filesystem::path& state_dir) noexcept {
    ::unlink((state_dir / kPortsFileName).c_str());
}

}  // namespace tavorin
