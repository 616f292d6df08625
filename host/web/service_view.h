// host/web/service_view.h
// The parts of the running service that the web debugger reads and drives. All are owned by
// the run assembly and outlive the web server.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "runtime/task_monitor.h"

namespace tavorin {

class Catalog;
class DebugSession;
class SampleHub;
class LogReader;
class Audit;

struct ServiceView {
    const Catalog& catalog;
    DebugSession& session;
    const SampleHub& hub;
    const LogReader& log;
    std::string identity;  // PLC_ID as stored
    uint64_t tick_period_ns;
    // Counters of the other rooms for /api/status, by room ("modbus": {"requests": 12, ...});
    // called from the server's threads, so each must be safe from any thread.
    std::function<std::map<std::string, std::map<std::string, uint64_t>>()> room_counters;
    // The retain saves' state, /api/status's "retain"; any thread.
    std::function<nlohmann::json()> retain_state = {};
    // The task monitor's figures (null without one), for /api/status and /metrics; any thread.
    std::function<std::optional<TavorinMonitorFigures>()> task_figures = {};
    // The audit trail every change and login is recorded in; null: none kept.
    Audit* audit = nullptr;
};

}  // namespace tavorin
