/*
 * Writes the hub's samples as CSV or JSON lines on a thread of its own. start() prints the CSV
 * header before that thread exists; loop() then takes batches, formats each sample, tells the hub
 * how far it has come and flushes once per batch. The thread ends only when the hub is closed and
 * has nothing newer, so the hub must be closed before join() or the destructor can return.
 */
#include "host/service/trace_output.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/util/iso_time.h"
#include "host/util/json_text.h"
#include "host/web/json_values.h"

namespace tavorin {

namespace {

// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break ("M[1,2]", a
// STRING), a quote inside doubled.
std::string csv_field(const std::string& text) {
    // M[1,2] becomes "M[1,2]", and a"b becomes "a""b"; text without special characters stays bare.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

TraceOutput::TraceOutput(const SampleHub& hub, const Catalog& catalog, std::vector<int> columns,
                         TraceFormat format, std::FILE* out, bool wall_time)
    : hub_(hub),
      catalog_(catalog),
      columns_(std::move(columns)),
      format_(format),
      wall_time_(wall_time),
      out_(out) {}

TraceOutput::~TraceOutput() {
    join();
}

void TraceOutput::start() {
    if (format_ == TraceFormat::csv) {
        std::fprintf(out_, "%s\n", header().c_str());
        std::fflush(out_);
    }
    thread_ = std::thread([this] { loop(); });
}

void TraceOutput::join() {
    // The check lets the destructor follow an explicit join(), or a start() that never happened.
    if (thread_.joinable()) thread_.join();
}

std::string TraceOutput::header() const {
    std::string text = wall_time_ ? "tick,time" : "tick";
    for (int index : columns_) text += "," + csv_field(catalog_.at(index).path);
    return text;
}

std::string TraceOutput::line(const DecodedSample& sample) const {
    if (format_ == TraceFormat::csv) {
        std::string text = std::to_string(sample.tick);
        if (wall_time_) text += "," + iso_time(sample.received);
        for (int index : columns_) {
            text += ',';
            const Value* value = sample.find(index);
            // The comma is already written, so a missing value leaves an empty field and later
            // columns stay under their headings: tick 7 with only the second of two columns gives
            // 7,,value.
            if (!value) continue;
            text += csv_field(format_value(catalog_.at(index), *value));
        }
        return text;
    }
    nlohmann::ordered_json row;
    row["tick"] = sample.tick;
    if (wall_time_) row["time"] = iso_time(sample.received);
    for (int index : columns_) {
        const Value* value = sample.find(index);
        // Values are keyed by path here, so a missing one is simply left out of the row.
        if (value) row[catalog_.at(index).path] = value_to_json(catalog_.at(index), *value);
    }
    return json_text(row);
}

void TraceOutput::loop() {
    uint64_t last = 0;
    bool broken = false;
    for (;;) {
        const auto batch = hub_.wait_all_newer(last, std::chrono::milliseconds(200));
        if (batch.empty()) {
            // Asked only after an empty batch, so samples still waiting when the hub closes are
            // written first.
            if (hub_.closed()) break;
            continue;
        }
        for (const auto& sample : batch) {
            // Sequence numbers without a gap mean nothing was lost: after 4, a sample numbered 7
            // adds 2 for 5 and 6.
            if (sample->seq > last + 1) skipped_ += sample->seq - last - 1;
            last = sample->seq;
            if (!broken) std::fprintf(out_, "%s\n", line(*sample).c_str());
        }
        // Reported even when the output is broken, as a hub paced by its reader would otherwise
        // keep waiting for this thread.
        hub_.taken(last);
        if (!broken && (std::fflush(out_) != 0 || std::ferror(out_))) {
            // The reader went away; the PLC runs on until it is stopped.
            broken = true;
            std::fprintf(stderr,
                         "tavorin-plc: trace output closed (%s); tracing goes on unwritten\n",
                         std::strerror(errno));
        }
    }
    if (skipped_) {
        std::fprintf(stderr, "tavorin-plc: trace output too slow: %llu samples not written\n",
                     static_cast<unsigned long long>(skipped_));
    }
}

}  // namespace tavorin
