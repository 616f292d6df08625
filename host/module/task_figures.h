// host/module/task_figures.h
// The module's task monitor as the service shows it: the figures read through the module's
// tavorin_task_monitor export (optional: a module built before it has none), as JSON for
// /api/status ("cycle" and "tasks"), as a short text for the systemd STATUS= line, and as
// Prometheus text for /metrics. Any thread; reading never waits for the tick thread.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/task_monitor.h"

namespace tavorin {

class Module;

class TaskFigures {
  public:
    explicit TaskFigures(const Module& module);
    // Null when the module has no task monitor.
    std::optional<TavorinMonitorFigures> read() const;

  private:
    int (*read_)(TavorinMonitorFigures*, uint32_t) = nullptr;
};

// {"count", "last_us", "min_us", "max_us", "mean_us", "mean_1s_us", "late_max_us",
//  "late_last_us", "overruns"}
nlohmann::json cycle_json(const TavorinMonitorFigures& f);
// [{"name", "resource", "interval_ms", "priority", "runs", "last_us", ... "overruns"}]
nlohmann::json tasks_json(const TavorinMonitorFigures& f);
// "cycle 0.120 ms (max 0.450), late max 0.080 ms, 0 overruns"
std::string cycle_status_text(const TavorinMonitorFigures& f);
// The cycle's counter, histogram and overruns, and the tasks' runs, overruns and durations.
std::string prometheus_text(const TavorinMonitorFigures& f);

}  // namespace tavorin
