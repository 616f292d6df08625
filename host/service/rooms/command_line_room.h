// host/service/rooms/command_line_room.h
// What the command line traces and forces (--trace, --force, --force-after), each force
// recorded in the audit trail once applied, with the value the latest sample showed before.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "host/debug/debug_session.h"
#include "host/module/catalog.h"
#include "host/service/rooms/audit_room.h"
#include "host/service/rooms/room.h"
#include "host/service/trace_plan.h"

namespace tavorin {

class CommandLineRoom : public Room {
  public:
    using Forces = std::vector<std::pair<int, Value>>;

    CommandLineRoom(const TracePlan& plan, const Catalog& catalog, DebugSession& session,
                    AuditRoom& audit)
        : plan_(plan), catalog_(catalog), session_(session), audit_(audit) {
        traced_ = plan.traced;
        for (const LaterForce& later : plan.later) traced_.push_back(later.index);
    }

    const char* name() const override { return "command line"; }
    // The command line's traces and forces are in place from the first cycle on, together
    // with what the other rooms subscribed to when they bound (the trace output, Modbus):
    // were they applied after the start, the first samples would be of the cycles before the
    // forces, and the trace would begin with values the forces then replace. So the start
    // changes no registration and no cycle loses its sample.
    void before_plc() override {
        subscription_ = session_.subscribe(traced_);
        session_.prime(plan_.forced);
    }

    // No sample precedes the forces, so none shows a value from before them.
    void start() override {
        record(plan_.forced, std::vector<std::optional<Value>>(plan_.forced.size()));
    }

    // The next --force-after, in seconds after the start; nullopt when none is left.
    std::optional<double> next_due() const {
        if (next_later_ >= plan_.later.size()) return std::nullopt;
        return plan_.later[next_later_].after_seconds;
    }
    // Applies the next --force-after.
    void apply_next() {
        const LaterForce& later = plan_.later.at(next_later_++);
        const Forces one{{later.index, later.value}};
        const auto before = current_of(one);
        session_.force(later.index, later.value);
        record(one, before);
    }

  private:
    void record(const Forces& forces, const std::vector<std::optional<Value>>& before) {
        const AuditOrigin cli{AuditSource::cli, "", std::nullopt};
        for (std::size_t i = 0; i < forces.size(); ++i) {
            const Variable& v = catalog_.at(forces[i].first);
            audit_.audit().record(cli, AuditAction::force, v, before[i],
                                  check_value(v, forces[i].second));
        }
    }
    std::vector<std::optional<Value>> current_of(const Forces& forces) const {
        std::vector<std::optional<Value>> out;
        for (const auto& f : forces) out.push_back(audit_.audit().current(catalog_.at(f.first)));
        return out;
    }

    const TracePlan& plan_;
    const Catalog& catalog_;
    DebugSession& session_;
    AuditRoom& audit_;
    std::vector<int> traced_;  // --trace and the variables --force-after forces
    DebugSession::Subscription subscription_;
    std::size_t next_later_ = 0;
};

}  // namespace tavorin
