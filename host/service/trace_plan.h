// host/service/trace_plan.h
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace tavorin {

// A force applied a while after the start: "0.5:LEVEL_IN=0".
struct LaterForce {
    double after_seconds;
    int index;
    Value value;
};

// What the command line asks of the debugger, resolved and checked against the catalogue
// before the PLC starts.
struct TracePlan {
    std::vector<int> traced;                    // --trace, in the order given
    std::vector<std::pair<int, Value>> forced;  // --force, the last one per variable
    std::vector<LaterForce> later;              // --force-after, by time
    std::vector<int> columns() const;           // every variable named, in table order
};

// Throws BadInput naming the option and what is wrong ("unknown variable X", "LEVEL_IN is
// UINT: 0..65535", "--force expects NAME=VALUE, not 'X'").
TracePlan plan_traces(const Catalog& catalog, const std::vector<std::string>& traces,
                      const std::vector<std::string>& forces,
                      const std::vector<std::string>& later_forces);

}  // namespace tavorin
