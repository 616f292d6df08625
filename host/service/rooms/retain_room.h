// host/service/rooms/retain_room.h
// The retain files: moved aside when they belong to another build, discarded on a cold start
// (retain_aside.h), and each save watched while the PLC runs (retain_watch.h). A failed last
// save makes the run's exit status 1, so that a supervisor sees the values were lost.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/module/catalog.h"
#include "host/module/module.h"
#include "host/ops/ops_options.h"
#include "host/ops/retain_aside.h"
#include "host/ops/retain_layout.h"
#include "host/ops/retain_watch.h"
#include "host/service/rooms/room.h"

namespace tavorin {

class RetainRoom : public Room {
  public:
    RetainRoom(const OpsOptions& options, const Module& module, const Catalog& catalog,
               const std::string& identity)
        : options_(options),
          module_(module),
          catalog_(catalog),
          identity_(identity),
          watch_(module) {}

    const char* name() const override { return "retain"; }
    // In the state directory, the current one by now.
    void before_plc() override {
        // A stand-in module without the retain exports has no retain files to care for.
        if (!options_.cold && !retain_layout_available(module_)) return;
        const RetainLayout layout = retain_layout(module_, catalog_);
        for (const std::string& line : prepare_retain_start(std::filesystem::current_path(), layout,
                                                            identity_, options_.cold)) {
            std::fprintf(stderr, "tavorin-plc: retain: %s\n", line.c_str());
        }
    }
    void running() override { watch_.start(); }
    int join() override { return watch_.finish() ? 1 : 0; }

    // The retain saves' state for /api/status; any thread.
    nlohmann::json state() const { return watch_.state(); }

  private:
    const OpsOptions& options_;
    const Module& module_;
    const Catalog& catalog_;
    const std::string identity_;
    RetainWatch watch_;
};

}  // namespace tavorin
