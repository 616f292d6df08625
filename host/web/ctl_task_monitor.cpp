/*
 * Renders the cycle and task figures of a status answer as aligned text lines, with durations in
 * milliseconds. The same duration text serves the cycle and each task, and missing figures show as
 * zero.
 */
#include "host/web/ctl_task_monitor.h"

#include <cstdio>

namespace tavorin {

using nlohmann::json;

namespace {

// The keys hold microseconds: 1500 becomes 1.5.
double ms(const json& j, const char* key) {
    return j.value(key, 0.0) / 1000.0;
}

std::string durations(const json& j) {
    char text[160];
    std::snprintf(text, sizeof text, "last %.3f ms, mean %.3f (1 s: %.3f), min %.3f, max %.3f",
                  ms(j, "last_us"), ms(j, "mean_us"), ms(j, "mean_1s_us"), ms(j, "min_us"),
                  ms(j, "max_us"));
    return text;
}

}  // namespace

std::string task_monitor_section(const json& status) {
    const auto cycle = status.find("cycle");
    // Without cycle figures the section is empty, even if tasks are listed.
    if (cycle == status.end() || !cycle->is_object()) return "";
    std::string out;
    char line[320];
    // The type of the default decides what value() returns: 0ULL makes it match %llu.
    std::snprintf(line, sizeof line, "%-19s %llu ended, %s\n", "cycle", cycle->value("count", 0ULL),
                  durations(*cycle).c_str());
    out += line;
    // The empty label is padded to 19 characters, which sets this line under the cycle's figures.
    std::snprintf(line, sizeof line, "%-19s late last %.3f ms, max %.3f; overruns %llu\n", "",
                  ms(*cycle, "late_last_us"), ms(*cycle, "late_max_us"),
                  cycle->value("overruns", 0ULL));
    out += line;
    const auto tasks = status.find("tasks");
    if (tasks == status.end() || !tasks->is_array()) return out;
    for (const json& t : *tasks) {
        const std::string name =
            "task " + t.value("resource", std::string()) + "." + t.value("name", std::string());
        // %g drops trailing zeros, so intervals print as "20" or "0.5".
        std::snprintf(line, sizeof line,
                      "%-19s every %g ms, priority %lld: %llu runs, %s; overruns %llu\n",
                      name.c_str(), t.value("interval_ms", 0.0), t.value("priority", 0LL),
                      t.value("runs", 0ULL), durations(t).c_str(), t.value("overruns", 0ULL));
        out += line;
    }
    return out;
}

}  // namespace tavorin
