// host/service/rooms/trace_room.h
// The trace on standard output: one line per sample of the variables the command line names.
#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"
#include "host/service/rooms/room.h"
#include "host/service/run_mode.h"
#include "host/service/trace_output.h"

namespace tavorin {

class TraceRoom : public Room {
  public:
    TraceRoom(SampleHub& hub, const Catalog& catalog, std::vector<int> columns, TraceFormat format,
              std::FILE* out, bool with_time, const RunMode& run_mode)
        : hub_(hub),
          catalog_(catalog),
          columns_(std::move(columns)),
          format_(format),
          out_(out),
          with_time_(with_time),
          run_mode_(run_mode) {}

    // Something is traced on standard output.
    bool tracing() const { return !columns_.empty(); }

    const char* name() const override { return "trace"; }
    void start() override {
        if (columns_.empty()) return;
        output_.emplace(hub_, catalog_, columns_, format_, out_, with_time_);
        run_mode_.pace(hub_);  // in virtual time, the trace output takes every sample
        output_->start();
    }
    int join() override {
        if (output_) output_->join();  // the hub is closed by now
        return 0;
    }

  private:
    SampleHub& hub_;
    const Catalog& catalog_;
    const std::vector<int> columns_;
    const TraceFormat format_;
    std::FILE* const out_;
    const bool with_time_;
    const RunMode& run_mode_;
    std::optional<TraceOutput> output_;
};

}  // namespace tavorin
