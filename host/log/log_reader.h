// host/log/log_reader.h
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/module/module.h"
#include "host/util/stoppable_thread.h"

namespace tavorin {

enum class LogLevel : uint8_t { critical = 0, warning = 1, info = 2, debug = 3 };
const char* level_name(LogLevel level);  // "critical", "warning", "info", "debug"

struct LogEntry {
    uint64_t seq;  // 1, 2, 3 ... across all levels, in the order read
    LogLevel level;
    uint32_t tick;
    std::chrono::system_clock::time_point wall;
    std::string text;  // for a loss: "12 messages lost at level info"
    bool lost_notice = false;
};

// Polls the module's four log rings on a thread of its own, prints every new message to
// standard error (when asked to) and keeps the last `history` entries for the web API.
// Works from load on: the rings exist while the module is loaded, whether the PLC runs or not.
class LogReader {
  public:
    LogReader(const Module& module, bool print_to_stderr, std::size_t history = 2000,
              std::chrono::milliseconds poll = std::chrono::milliseconds(50));
    ~LogReader();  // stops
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;
    void start();
    void stop();  // reads what is left, then joins
    // Reads what is new now, on the caller's thread (the reader's own loop calls this too).
    void poll();
    // A message of the service itself (the audit trail), kept and printed as the module's are,
    // with the current tick. Any thread.
    void note(LogLevel level, std::string text);
    // Entries with seq > since and level <= max_level (critical is most severe), oldest first.
    std::vector<LogEntry> since(uint64_t since, LogLevel max_level = LogLevel::debug) const;
    uint64_t messages_read() const;
    uint64_t messages_lost() const;

  private:
    void read_level(LogLevel level);
    void add(LogEntry entry, uint64_t lost);

    const Module& module_;
    const bool print_;
    const std::size_t history_;
    const std::chrono::milliseconds poll_interval_;
    std::mutex poll_mutex_;            // one poll at a time; guards next_
    uint32_t next_[4] = {0, 0, 0, 0};  // the next index to read at each level
    std::vector<char> buffer_;
    mutable std::mutex mutex_;  // entries_, counters
    std::deque<LogEntry> entries_;
    uint64_t seq_ = 0;
    uint64_t read_ = 0;
    uint64_t lost_ = 0;
    StoppableThread thread_;
};

}  // namespace tavorin
