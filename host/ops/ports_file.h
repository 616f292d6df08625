// host/ops/ports_file.h
// STATE_DIR/ports.json: where a running service listens, for scripts, monitoring and tests that
// start it on port 0 and must learn the port the system chose.
//
//  {"pid": 4711,
//   "web": {"address": "127.0.0.1", "port": 41234, "url": "http://127.0.0.1:41234/"},
//   "modbus": {"address": "127.0.0.1", "port": 5020},
//   "udp_sync": {"address": "::1", "port": 5000}}
//
// Only what runs is listed; a run that listens on nothing writes only its "pid", which tells a
// reader that waits for the file whether it is its own service's. The file is written once
// every room serves, so its appearance also says that the service is up. It is replaced by
// rename, so a reader sees it whole or not at all. The holder of the state directory's lock
// owns it: StateLock removes a file a crashed run left behind when it takes the lock, and the
// run's own file when it lets go.
//
// Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavorin {

inline constexpr const char* kPortsFileName = "ports.json";

// One socket the run listens on. `endpoint` as bound: "127.0.0.1:5020", "[::1]:5020"; empty
// when that room does not run, and then left out. `url` is added when not empty.
struct ListeningPort {
    std::string name;
    std::string endpoint;
    std::string url = {};
};

// The file's JSON text, with this process's id. Throws RuntimeFailure for an endpoint without
// a numeric port (a fault of the caller, never of the user's input).
std::string ports_json(const std::vector<ListeningPort>& ports);

// Writes STATE_DIR/ports.json atomically (mode 0644: it holds no secret). Throws
// RuntimeFailure naming the file.
void write_ports_file(const std::filesystem::path& state_dir,
                      const std::vector<ListeningPort>& ports);

// Removes STATE_DIR/ports.json if it is there; never throws.
void remove_ports_file(const std::filesystem::path& state_dir) noexcept;

}  // namespace tavorin
