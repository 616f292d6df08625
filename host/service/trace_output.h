// host/service/trace_output.h
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"

namespace tavorin {

enum class TraceFormat { csv, jsonl };

// Writes every sample of the hub to a stream, on a thread of its own: CSV with a header
// `tick,<paths...>` in table order (a path or value with a comma quoted, RFC 4180, values as
// IEC text), or one JSON object per line with typed values (BOOL true/false, integers and
// reals as numbers, TIME, the dates and enumerations as IEC text, STRING as a string). With
// wall_time, a column (field) `time` after `tick`: the wall time the service took the sample,
// ISO 8601 in UTC to the millisecond ("2026-12-26T04:01:02.345Z"). A value not in a sample is
// left empty (CSV) or out (JSON). Should the stream be too slow to keep up with the hub's
// recent samples, the skipped ones are counted and reported on standard error.
class TraceOutput {
  public:
    TraceOutput(const SampleHub& hub, const Catalog& catalog, std::vector<int> columns,
                TraceFormat format, std::FILE* out, bool wall_time = false);
    ~TraceOutput();  // joins
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;
    void start();
    // After the hub is closed: writes what is left and joins.
    void join();
    uint64_t skipped() const { return skipped_; }

    // One line of output, without its newline (also the header for CSV: `header()`).
    std::string header() const;
    std::string line(const DecodedSample& sample) const;

  private:
    void loop();

    const SampleHub& hub_;
    const Catalog& catalog_;
    const std::vector<int> columns_;
    const TraceFormat format_;
    const bool wall_time_;
    std::FILE* const out_;
    uint64_t skipped_ = 0;  // written by the thread, read after join
    std::thread thread_;
};

}  // namespace tavorin
