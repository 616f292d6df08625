// The log rings are read back by message index. A message that a wrapped ring has overwritten
// and a message of 0 bytes both make GetLogMessage return 0; only a message that was found
// has its tick and time written, so the reader presets the nanoseconds with a value no wall
// time can have and tells the two apart by whether it changed.
#include "host/log/log_reader.h"

#include <cstdio>
#include <ctime>

#include "host/util/iso_time.h"

namespace tavorin {

namespace {

constexpr uint32_t kUnwritten = 0xFFFFFFFF;  // above any nanoseconds value
constexpr uint32_t kLargestMessage = 16363;  // the rings store none larger

// Printable text of a message: trailing NULs dropped, control bytes escaped.
std::string printable(const char* data, std::size_t size) {
    while (size > 0 && data[size - 1] == '\0') --size;
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

const char* level_name(LogLevel level) {
    static constexpr const char* kNames[] = {"critical", "warning", "info", "debug"};
    const auto i = static_cast<std::size_t>(level);
    return i < std::size(kNames) ? kNames[i] : "unknown";
}

LogReader::LogReader(const Module& module, bool print_to_stderr, std::size_t history,
                     std::chrono::milliseconds poll)
    : module_(module),
      print_(print_to_stderr),
      history_(history),
      poll_interval_(poll),
      buffer_(kLargestMessage + 1) {}

LogReader::~LogReader() {
    stop();
}

void LogReader::start() {
    thread_.start([this](StoppableThread& t) {
        do poll();
        while (!t.wait_for(poll_interval_));
    });
}

void LogReader::stop() {
    thread_.stop();
    poll();  // what arrived since the last round
}

void LogReader::poll() {
    std::lock_guard lock(poll_mutex_);
    for (uint8_t level = 0; level < 4; ++level) read_level(static_cast<LogLevel>(level));
}

void LogReader::read_level(LogLevel level) {
    const Exports& api = module_.api();
    const auto lv = static_cast<uint8_t>(level);
    uint32_t& next = next_[lv];
    const uint32_t count = api.GetLogCount(lv);
    // The service never resets the counts; should another host do so, the reset shows once
    // the count is below what was read (a reset followed by as many messages looks like none).
    if (static_cast<int32_t>(count - next) < 0) next = 0;
    uint64_t lost = 0;
    auto report_lost = [&] {
        if (lost == 0) return;
        add(LogEntry{0, level, 0, std::chrono::system_clock::now(),
                     std::to_string(lost) + (lost == 1 ? " message" : " messages") +
                         " lost at level " + level_name(level),
                     true},
            lost);
        lost = 0;
    };
    // Whether message `index` is still in the ring (a buffer of 0 bytes copies nothing).
    auto available = [&](uint32_t index) {
        uint32_t tick = kUnwritten, seconds = kUnwritten, nanoseconds = kUnwritten;
        api.GetLogMessage(lv, index, buffer_.data(), 0, &tick, &seconds, &nanoseconds);
        return nanoseconds != kUnwritten;
    };
    // The module finds a message by walking back from the newest one. A writer that has
    // reserved its place but not yet written its trailer breaks that walk for a moment, and
    // every message then looks gone; an overwritten message stays gone. So a message counts as
    // lost only when it is absent three times while the newest one is visible each time; while
    // the newest is hidden nothing is read or counted, and the next poll finds them.
    enum class Absent { no, hidden, gone };
    auto absent = [&](uint32_t index) {
        for (int tries = 0; tries < 3; ++tries) {
            if (available(index)) return Absent::no;
            if (!available(count - 1)) return Absent::hidden;
        }
        return Absent::gone;
    };
    // After a long absence most of the range may be gone: the messages still in the ring are
    // the newest ones, so find the oldest of them by bisection instead of index by index.
    if (next != count) {
        const Absent first = absent(next);
        if (first == Absent::hidden) return;
        if (first == Absent::gone) {
            uint32_t gone = next;   // known lost
            uint32_t kept = count;  // known available, or the end
            while (kept - gone > 1) {
                const uint32_t mid = gone + (kept - gone) / 2;
                (available(mid) ? kept : gone) = mid;
            }
            // A writer caught during the search makes a message look gone: the search counts
            // only when the last message it gave up is gone for good.
            if (absent(kept - 1) != Absent::gone) return;
            lost += kept - next;
            next = kept;
        }
    }
    while (next != count) {
        uint32_t tick = kUnwritten, seconds = kUnwritten, nanoseconds = kUnwritten;
        const uint32_t size =
            api.GetLogMessage(lv, next, buffer_.data(), static_cast<uint32_t>(buffer_.size()),
                              &tick, &seconds, &nanoseconds);
        if (size == 0 && nanoseconds == kUnwritten) {
            const Absent why = absent(next);
            if (why == Absent::hidden) break;  // read from here at the next poll
            if (why == Absent::no) continue;   // visible again: read it now
            ++lost;                            // overwritten before it was read
        } else {
            report_lost();
            const std::size_t kept = std::min<std::size_t>(size, buffer_.size());
            const auto wall = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
            add(LogEntry{0, level, tick, wall, printable(buffer_.data(), kept), false}, 0);
        }
        ++next;
    }
    report_lost();
}

void LogReader::note(LogLevel level, std::string text) {
    add(LogEntry{0, level, module_.tick(), std::chrono::system_clock::now(), std::move(text),
                 false},
        0);
}

void LogReader::add(LogEntry entry, uint64_t lost) {
    {
        std::lock_guard lock(mutex_);
        entry.seq = ++seq_;
        if (entry.lost_notice) {
            lost_ += lost;
        } else {
            ++read_;
        }
        entries_.push_back(entry);
        if (entries_.size() > history_) entries_.pop_front();
    }
    if (!print_) return;
    if (entry.lost_notice) {
        std::fprintf(stderr, "tavorin-plc: log %s: %s\n", level_name(entry.level),
                     entry.text.c_str());
    } else {
        std::fprintf(stderr, "tavorin-plc: log %s tick %u %s: %s\n", level_name(entry.level),
                     entry.tick, iso_time(entry.wall).c_str(), entry.text.c_str());
    }
}

std::vector<LogEntry> LogReader::since(uint64_t since, LogLevel max_level) const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> out;
    for (const LogEntry& e : entries_) {
        if (e.seq > since && e.level <= max_level) out.push_back(e);
    }
    return out;
}

uint64_t LogReader::messages_read() const {
    std::lock_guard lock(mutex_);
    return read_;
}

uint64_t LogReader::messages_lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

}  // namespace tavorin
