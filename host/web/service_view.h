// host/web/service_view.h
// The parts of the running service that the web debugger reads and drives. All are owned by
// the run assembly and outlive the web server.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavorin {

class Catalog;
class DebugSession;
class SampleHub;
class LogReader;

struct ServiceView {
    const Catalog& catalog;
    DebugSession& session;
    const SampleHub& hub;
    const LogReader& log;
    std::string identity;  // PLC_ID as stored
    uint64_t tick_period_ns;
};

}  // namespace tavorin
