// Log throughput: LogMessage from 1 to 8 threads, on one level and spread over the four, for
// the product's lock-free reservation and for the same rings behind one mutex-guarded
// exchange; GetLogMessage of the newest and the oldest message of a full ring.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/log_baseline.h"
#include "runtime/plc_log.h"

namespace {

using LogFn = int (*)(uint8_t, const char*, uint32_t);

alignas(4096) char message_page[8192];
char* const message = message_page + 2048;

void write_messages(benchmark::State& state, LogFn log, uint32_t size, bool spread) {
    // One level: every writer on level 2. Spread: writer i on level i % 4.
    auto level = static_cast<uint8_t>(spread ? state.thread_index() % LOG_LEVELS : 2);
    for (auto _ : state) benchmark::DoNotOptimize(log(level, message, size));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t{size});
}

// A full ring of one level: messages of `size` bytes until it has wrapped several times.
// Returns the index of the oldest message still answered.
uint32_t fill_ring(uint8_t level, uint32_t size) {
    ResetLogCount();
    for (uint32_t i = 0; i < 4 * LOG_BUFFER_SIZE / (size + sizeof(LogTrailer)) + 4; ++i)
        LogMessage(level, message, size);
    uint32_t count = GetLogCount(level), oldest = count - 1;
    char buf[1024];
    uint32_t tick, sec, nsec;
    while (oldest > 0 && GetLogMessage(level, oldest - 1, buf, sizeof buf, &tick, &sec, &nsec))
        --oldest;
    return oldest;
}

void read_message(benchmark::State& state, uint32_t size, bool oldest) {
    constexpr uint8_t kLevel = 1;
    uint32_t first = fill_ring(kLevel, size);
    uint32_t index = oldest ? first : GetLogCount(kLevel) - 1;
    char buf[1024];
    uint32_t tick, sec, nsec;
    for (auto _ : state) {
        uint32_t n = GetLogMessage(kLevel, index, buf, sizeof buf, &tick, &sec, &nsec);
        if (n != size) state.SkipWithError("message not answered");
        benchmark::DoNotOptimize(buf);
    }
    state.counters["records_walked"] = GetLogCount(kLevel) - index;
    state.SetItemsProcessed(state.iterations());
}

[[maybe_unused]] const int registered = [] {
    for (size_t i = 0; i < 1024; ++i) message[i] = static_cast<char>('a' + i % 26);
    for (uint32_t size : {32u, 1024u}) {
        for (bool spread : {false, true}) {
            for (int threads : {1, 2, 4, 8}) {
                // Product and baseline alternate, so a disturbance of the machine hits both.
                std::string tail = std::to_string(size) + "B/" + (spread ? "spread" : "one_level");
                benchmark::RegisterBenchmark(("log_write/lockfree/" + tail).c_str(), write_messages,
                                             LogMessage, size, spread)
                    ->Threads(threads)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(("log_write/mutex/" + tail).c_str(), write_messages,
                                             baseline_LogMessage, size, spread)
                    ->Threads(threads)
                    ->UseRealTime();
            }
        }
    }
    for (uint32_t size : {32u, 1024u}) {
        benchmark::RegisterBenchmark(("log_read/newest/" + std::to_string(size) + "B").c_str(),
                                     read_message, size, false);
        benchmark::RegisterBenchmark(("log_read/oldest/" + std::to_string(size) + "B").c_str(),
                                     read_message, size, true);
    }
    return 0;
}();

}  // namespace
