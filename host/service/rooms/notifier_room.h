// host/service/rooms/notifier_room.h
// The systemd notification (READY=1 once the PLC cycles and, when something is traced, the
// first sample is in; the watchdog; STOPPING=1) and the stall watch (systemd_notifier.h).
// Listed last: READY=1 follows every other room's start.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/debug/debug_session.h"
#include "host/module/module.h"
#include "host/module/task_figures.h"
#include "host/ops/systemd_notifier.h"
#include "host/ops/test_hooks.h"
#include "host/service/rooms/room.h"

namespace tavorin {

class NotifierRoom : public Room {
  public:
    // `traced`: something is traced on standard output, so ready waits for a sample too.
    NotifierRoom(const Module& module, const DebugSession& session, bool traced)
        : module_(module), session_(session), traced_(traced) {}

    const char* name() const override { return "notifier"; }
    void start() override { hold_.emplace(module_); }
    void running() override {
        const Module& module = module_;
        const DebugSession& session = session_;
        auto figures = std::make_shared<TaskFigures>(module);
        NotifierProbes probes{[&module] { return module.tick(); },
                              [&session] { return session.stats().received; }, traced_};
        probes.monitor = [figures] { return figures->read(); };
        const auto finished =
            reinterpret_cast<int (*)()>(module.optional_export("tavorin_run_finished"));
        probes.finished = [finished] { return finished && finished() != 0; };
        // Into the module's log at the critical level: the log reader prints it, and /api/log
        // shows it.
        probes.critical = [&module](const std::string& text) {
            module.log().LogMessage(0, text.c_str(), static_cast<uint32_t>(text.size()));
        };
        notifier_.emplace(std::move(probes));
        notifier_->start();
    }
    void stop() override {
        if (notifier_) notifier_->stopping();
        hold_.reset();
    }

  private:
    const Module& module_;
    const DebugSession& session_;
    const bool traced_;
    std::optional<SystemdNotifier> notifier_;
    std::optional<TickHoldHook> hold_;  // a test's stalled cycle
};

}  // namespace tavorin
