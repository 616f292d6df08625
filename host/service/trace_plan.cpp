/*
 * Turns the trace and force texts into variable indexes and typed values. plan_traces looks names
 * up in the catalog and passes both kinds of force through parse_force, which is told the option
 * only for its error text. The plan is a local returned at the end, so an exception leaves the
 * caller no partial plan.
 */
#include "host/service/trace_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/errors.h"

namespace tavorin {

namespace {

std::pair<int, Value> parse_force(const Catalog& catalog, const std::string& text,
                                  const char* option) {
    // The first '=' splits, so the value may contain another: A=x=y gives name A and value text
    // x=y.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        throw BadInput(std::string(option) + " expects NAME=VALUE, not '" + text + "'");
    }
    const Variable& v = catalog.resolve(text.substr(0, eq));
    return {v.index, parse_value(v, text.substr(eq + 1))};
}

}  // namespace

std::vector<int> TracePlan::columns() const {
    std::vector<int> all = traced;
    for (const auto& f : forced) all.push_back(f.first);
    for (const auto& l : later) all.push_back(l.index);
    // unique drops only neighbouring duplicates, so the sort comes first: traced 7, 2 with forced
    // 2 and later 5 gives 2, 5, 7.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

TracePlan plan_traces(const Catalog& catalog, const std::vector<std::string>& traces,
                      const std::vector<std::string>& forces,
                      const std::vector<std::string>& later_forces) {
    TracePlan plan;
    for (const std::string& name : traces) plan.traced.push_back(catalog.resolve(name).index);
    for (const std::string& text : forces) {
        auto force = parse_force(catalog, text, "--force");
        // A repeated variable moves to the end: A=1, B=2, A=3 leaves B=2, A=3.
        std::erase_if(plan.forced, [&](const auto& f) { return f.first == force.first; });
        plan.forced.push_back(std::move(force));
    }
    for (const std::string& text : later_forces) {
        const auto colon = text.find(':');
        double seconds = -1;
        if (colon != std::string::npos) {
            const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, seconds);
            // The number must reach the colon: 0.5x stops at the x and is refused. The negated
            // comparisons below also refuse nan, which from_chars accepts.
            if (ec != std::errc() || end != text.data() + colon) seconds = -1;
        }
        // At most 1e9 seconds: beyond that the clock arithmetic overflows.
        if (colon == std::string::npos || !(seconds >= 0) || !(seconds <= 1e9)) {
            throw BadInput("--force-after expects SECONDS:NAME=VALUE, not '" + text + "'");
        }
        auto [index, value] = parse_force(catalog, text.substr(colon + 1), "--force-after");
        plan.later.push_back(LaterForce{seconds, index, std::move(value)});
    }
    // Stable, so forces with equal times keep the order given.
    std::stable_sort(
        plan.later.begin(), plan.later.end(),
        [](const LaterForce& a, const LaterForce& b) { return a.after_seconds < b.after_seconds; });
    return plan;
}

}  // namespace tavorin
