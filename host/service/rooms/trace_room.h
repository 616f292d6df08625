// host/service/rooms/trace_room.h
// The trace on standard output: one line per sample of the variables the command line names.
#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"
#include "host/service/rooms/room.h"
#include "host/service/run_mode.h"
#include "host/service/trace_output.h"

namespace tavorin {

class TraceRoom : public Room {
  public:
    TraceRoom(DebugSession& session, SampleHub& hub, const Catalog& catalog,
              std::vector<int> columns, TraceFormat format, std::FILE* out, bool with_time,
              const RunMode& run_mode)
        : session_(session),
          hub_(hub),
          catalog_(catalog),
          columns_(std::move(columns)),
          format_(format),
          out_(out),
          with_time_(with_time),
          run_mode_(run_mode) {}

    // Something is traced on standard output.
    bool tracing() const { return !columns_.empty(); }

    const char* name() const override { return "trace"; }
    // Its columns traced from the first cycle on: subscribed before the command line room
    // primes the session in its before_plc.
    void bind() override {
        if (!columns_.empty()) subscription_ = session_.subscribe(columns_);
    }

    void start() override {
        if (columns_.empty()) return;
        output_.emplace(hub_, catalog_, columns_, format_, out_, with_time_);
        run_mode_.pace(hub_);  // in virtual time, the trace output takes every sample
        output_->start();
    }
    // Kept until the end: the trace has every sample up to the last cycle.
    int join() override {
        if (output_) output_->join();  // the hub is closed by now
        subscription_.reset();
        return 0;
    }

  private:
    DebugSession& session_;
    SampleHub& hub_;
    const Catalog& catalog_;
    const std::vector<int> columns_;
    const TraceFormat format_;
    std::FILE* const out_;
    const bool with_time_;
    const RunMode& run_mode_;
    std::optional<TraceOutput> output_;
    DebugSession::Subscription subscription_;
};

}  // namespace tavorin
