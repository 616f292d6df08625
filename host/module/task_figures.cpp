/*
 * Takes one snapshot of the module's monitor figures through a function pointer looked up at
 * construction, and renders it in three shapes. read() yields the snapshot or nothing; the free
 * functions take a snapshot and keep no state, so outputs made from one snapshot agree with each
 * other. Durations stay integer nanoseconds until the small helpers turn them into microseconds or
 * seconds for output.
 */
#include "host/module/task_figures.h"

#include <cstdio>

#include "host/module/module.h"

namespace tavorin {

using nlohmann::json;

namespace {

// Microseconds with 3 decimals, as a JSON number.
double us(uint64_t ns) {
    // Whole microseconds and the remainder are converted apart, so the fraction comes from at most
    // 999 ns: 1234567 ns gives 1234 + 0.567 = 1234.567.
    return static_cast<double>(ns / 1000) + static_cast<double>(ns % 1000) / 1000.0;
}

double mean_us(const TavorinDurations& d) {
    // A count of 0 gives 0 instead of a division by zero. The integer division drops fractions of
    // a nanosecond: 10 ns over 4 runs is 2 ns, shown as 0.002.
    return d.count == 0 ? 0.0 : us(d.sum_ns / d.count);
}

std::string seconds_text(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(ns) / 1e9);
    return text;
}

// A Prometheus label value: backslash, quote and line end escaped.
std::string label(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        // The backslash goes in front and the character itself follows below; a line end is
        // replaced whole, since a raw one would cut the sample line in two.
        if (*c == '\\' || *c == '"') out += '\\';
        if (*c == '\n') {
            out += "\\n";
            continue;
        }
        out += *c;
    }
    return out;
}

}  // namespace

TaskFigures::TaskFigures(const Module& module)
    : read_(reinterpret_cast<int (*)(TavorinMonitorFigures*, uint32_t)>(
          module.optional_export("tavorin_task_monitor"))) {}

std::optional<TavorinMonitorFigures> TaskFigures::read() const {
    if (!read_) return std::nullopt;
    // Zeroed first, so a field the export leaves alone reads as 0. A non-zero return is treated
    // like a missing monitor.
    TavorinMonitorFigures f{};
    if (read_(&f, sizeof f) != 0) return std::nullopt;
    return f;
}

json cycle_json(const TavorinMonitorFigures& f) {
    const TavorinDurations& c = f.cycle;
    return {{"count", c.count},
            {"last_us", us(c.last_ns)},
            {"min_us", us(c.min_ns)},
            {"max_us", us(c.max_ns)},
            {"mean_us", mean_us(c)},
            {"mean_1s_us", us(c.mean_1s_ns)},
            {"late_max_us", us(f.late_max_ns)},
            {"late_last_us", us(f.late_last_ns)},
            {"overruns", c.overruns}};
}

json tasks_json(const TavorinMonitorFigures& f) {
    json tasks = json::array();
    // Both limits are needed: a task_count above the array's size would otherwise read past its
    // end.
    for (uint32_t i = 0; i < f.task_count && i < TAVORIN_MONITOR_TASKS; ++i) {
        const TavorinTaskFigures& t = f.tasks[i];
        tasks.push_back({{"name", t.name},
                         {"resource", t.resource},
                         {"interval_ms", static_cast<double>(t.interval_ns) / 1e6},
                         {"priority", t.priority},
                         {"runs", t.run.count},
                         {"last_us", us(t.run.last_ns)},
                         {"min_us", us(t.run.min_ns)},
                         {"max_us", us(t.run.max_ns)},
                         {"mean_us", mean_us(t.run)},
                         {"mean_1s_us", us(t.run.mean_1s_ns)},
                         {"overruns", t.run.overruns}});
    }
    return tasks;
}

std::string cycle_status_text(const TavorinMonitorFigures& f) {
    char text[128];
    // us() gives microseconds, so dividing by 1000 gives milliseconds: 120000 ns is 120 us,
    // printed as 0.120. Text beyond 127 characters is cut off.
    std::snprintf(text, sizeof text, "cycle %.3f ms (max %.3f), late max %.3f ms, %llu overruns",
                  mean_us(f.cycle) / 1000.0, us(f.cycle.max_ns) / 1000.0,
                  us(f.late_max_ns) / 1000.0, static_cast<unsigned long long>(f.cycle.overruns));
    return text;
}

std::string prometheus_text(const TavorinMonitorFigures& f) {
    std::string out;
    out += "# HELP tavorin_cycles_total Cycles the PLC has run to their end since the start.\n";
    out += "# TYPE tavorin_cycles_total counter\n";
    out += "tavorin_cycles_total " + std::to_string(f.cycle.count) + "\n";
    out += "# HELP tavorin_cycle_duration_seconds Time from a cycle's wake-up to its end.\n";
    out += "# TYPE tavorin_cycle_duration_seconds histogram\n";
    uint64_t cumulative = 0;
    for (uint32_t b = 0; b < TAVORIN_MONITOR_BUCKETS; ++b) {
        // The buckets hold separate counts while Prometheus wants running totals: counts 5, 3, 1
        // go out as 5, 8, 9.
        cumulative += f.buckets[b];
        out += "tavorin_cycle_duration_seconds_bucket{le=\"" +
               seconds_text(kTavorinMonitorBucketBoundsNs[b]) + "\"} " +
               std::to_string(cumulative) + "\n";
    }
    cumulative += f.buckets[TAVORIN_MONITOR_BUCKETS];
    out +=
        "tavorin_cycle_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(cumulative) + "\n";
    out += "tavorin_cycle_duration_seconds_sum " + seconds_text(f.cycle.sum_ns) + "\n";
    // Taken from the buckets, not from cycle.count, so that _count equals the +Inf bucket, as a
    // histogram requires.
    out += "tavorin_cycle_duration_seconds_count " + std::to_string(cumulative) + "\n";
    out += "# HELP tavorin_cycle_overruns_total Timer expiries a cycle was still running at.\n";
    out += "# TYPE tavorin_cycle_overruns_total counter\n";
    out += "tavorin_cycle_overruns_total " + std::to_string(f.cycle.overruns) + "\n";
    out += "# HELP tavorin_cycle_late_max_seconds Largest lateness of a cycle's start.\n";
    out += "# TYPE tavorin_cycle_late_max_seconds gauge\n";
    out += "tavorin_cycle_late_max_seconds " + seconds_text(f.late_max_ns) + "\n";
    // The text format wants the samples of a metric together under its header, so one pass over
    // the tasks fills three strings that are appended afterwards.
    std::string runs, overruns, max;
    for (uint32_t i = 0; i < f.task_count && i < TAVORIN_MONITOR_TASKS; ++i) {
        const TavorinTaskFigures& t = f.tasks[i];
        const std::string labels =
            "{resource=\"" + label(t.resource) + "\",task=\"" + label(t.name) + "\"} ";
        runs += "tavorin_task_runs_total" + labels + std::to_string(t.run.count) + "\n";
        overruns += "tavorin_task_overruns_total" + labels + std::to_string(t.run.overruns) + "\n";
        max += "tavorin_task_duration_max_seconds" + labels + seconds_text(t.run.max_ns) + "\n";
    }
    out += "# HELP tavorin_task_runs_total Runs of each task.\n";
    out += "# TYPE tavorin_task_runs_total counter\n" + runs;
    out += "# HELP tavorin_task_overruns_total Times a task was still running when next due.\n";
    out += "# TYPE tavorin_task_overruns_total counter\n" + overruns;
    out += "# HELP tavorin_task_duration_max_seconds Longest run of each task's programs.\n";
    out += "# TYPE tavorin_task_duration_max_seconds gauge\n" + max;
    return out;
}

}  // namespace tavorin
