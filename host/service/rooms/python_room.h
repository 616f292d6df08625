// host/service/rooms/python_room.h
// The embedded interpreter: the start-up file runs before the start, once every port is
// bound (a stop signal meanwhile ends it), and the loop serves the program's Python requests
// while the PLC runs.
#pragma once

#include <optional>

#include "host/module/module.h"
#include "host/python/python_service.h"
#include "host/service/rooms/room.h"
#include "host/service/start_signals.h"
#include "host/service/stop_signals.h"

namespace tavorin {

class PythonRoom : public Room {
  public:
    PythonRoom(const PythonOptions& options, const Module& module, StopSignals& signals)
        : options_(options), module_(module), signals_(signals) {}

    const char* name() const override { return "python"; }
    void before_plc() override {
        std::optional<StartSignals> init_signals;  // a stop during the start-up file ends it
        if (!options_.init_file.empty()) init_signals.emplace(signals_, "--python-init");
        python_.emplace(options_,
                        PythonBridge{module_.python().PythonIterator, module_.log().LogMessage});
    }
    void start() override { python_->start(); }
    void banner(Banner& banner) const override {
        banner.add("python", options_.init_file.empty()
                                 ? "ready"
                                 : "ready, ran " + options_.init_file.string());
    }
    int join() override {
        python_->stop();  // its PythonIterator has returned null
        return 0;
    }
    void summary(Summary& summary) const override {
        summary.add("python requests served " + std::to_string(python_->served()) +
                    (python_->failed() ? ", failed " + std::to_string(python_->failed()) : ""));
    }

  private:
    const PythonOptions& options_;
    const Module& module_;
    StopSignals& signals_;
    std::optional<PythonService> python_;
};

}  // namespace tavorin
