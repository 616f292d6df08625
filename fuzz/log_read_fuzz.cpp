// The log rings under arbitrary sequences of appends (any level, any size, any bytes, so
// messages may carry forged trailers), resets (which leave stale records in the ring) and
// reads (any level, index and buffer size). Properties: no access outside the ring or the
// caller's buffer (the buffer is a heap block of exactly max_size bytes, so the sanitizer sees
// a byte too far), nothing written past min(result, max_size), a result never above the
// largest message, and every message whose record has not been overwritten since it was
// appended read back whole with its own bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/plc_log.h"

namespace {

constexpr uint32_t kTrailer = sizeof(LogTrailer);

struct Record {
    uint64_t start;  // bytes appended to the level since the reset, before this record
    std::string bytes;
};

struct LevelModel {
    uint64_t written = 0;         // bytes appended since the reset
    std::vector<Record> records;  // index = message index since the reset
};

[[noreturn]] void fail(const char* what, uint32_t level, uint32_t index) {
    std::fprintf(stderr, "%s (level %u, index %u)\n", what, level, index);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    LevelModel model[LOG_LEVELS];
    ResetLogCount();

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                ResetLogCount();
                for (LevelModel& m : model) m = LevelModel{};
                break;
            case 1:
            case 2: {
                const auto level = in.ConsumeIntegralInRange<uint8_t>(0, 5);
                // Long messages are a repeated pattern so that a short input can still wrap a ring.
                const bool pattern = in.ConsumeBool();
                std::string msg;
                if (pattern) {
                    const auto n = in.ConsumeIntegralInRange<uint32_t>(0, LOG_MAX_MESSAGE + 2);
                    const auto seed = in.ConsumeIntegral<uint8_t>();
                    msg.resize(n);
                    for (uint32_t k = 0; k < n; ++k) msg[k] = static_cast<char>(seed + k * 7);
                } else {
                    msg = in.ConsumeRandomLengthString(300);
                }
                const auto n = static_cast<uint32_t>(msg.size());
                const int stored = LogMessage(level, msg.data(), n);
                const bool expect = level < LOG_LEVELS && n <= LOG_MAX_MESSAGE;
                if (stored != (expect ? 1 : 0)) fail("LogMessage result", level, n);
                if (expect) {
                    LevelModel& m = model[level];
                    m.records.push_back({m.written, msg});
                    m.written += n + kTrailer;
                } else if (n > LOG_MAX_MESSAGE) {
                    // The size is checked before the level: the notice, with its NUL, goes to level
                    // 0.
                    LevelModel& m = model[0];
                    const std::string notice("Logging error : message too big", 32);
                    m.records.push_back({m.written, notice});
                    m.written += notice.size() + kTrailer;
                }
                break;
            }
            default: {
                const auto level = in.ConsumeIntegralInRange<uint8_t>(0, 5);
                uint32_t index;
                if (level < LOG_LEVELS && !model[level].records.empty() && in.ConsumeBool()) {
                    index = in.ConsumeIntegralInRange<uint32_t>(
                        0, static_cast<uint32_t>(model[level].records.size()));
                } else {
                    index = in.ConsumeIntegral<uint32_t>();
                }
                const auto max_size = in.ConsumeIntegralInRange<uint32_t>(0, LOG_MAX_MESSAGE + 8);
                std::unique_ptr<char[]> buf(new char[max_size]);
                std::memset(buf.get(), 0x5A, max_size);
                uint32_t tick = 0xEEEEEEEE, sec = 0xEEEEEEEE, nsec = 0xEEEEEEEE;
                const uint32_t got =
                    GetLogMessage(level, index, buf.get(), max_size, &tick, &sec, &nsec);
                if (got > LOG_MAX_MESSAGE) fail("size above the largest message", level, index);
                for (uint32_t k = got < max_size ? got : max_size; k < max_size; ++k) {
                    if (buf[k] != 0x5A) fail("byte written past the message", level, index);
                }
                if (level >= LOG_LEVELS) {
                    if (got != 0 || GetLogCount(level) != 0)
                        fail("level 4 or more answered", level, index);
                    break;
                }
                const LevelModel& m = model[level];
                if (GetLogCount(level) != m.records.size()) fail("count", level, index);
                if (index >= m.records.size()) {
                    if (got != 0) fail("a message never logged answered", level, index);
                    break;
                }
                const Record& r = m.records[index];
                if (m.written - r.start > LOG_BUFFER_SIZE)
                    break;  // overwritten since: anything bounded
                if (got != r.bytes.size()) fail("intact message size", level, index);
                if (tick == 0xEEEEEEEE && sec == 0xEEEEEEEE)
                    fail("out values not filled", level, index);
                const uint32_t n = got < max_size ? got : max_size;
                if (std::memcmp(buf.get(), r.bytes.data(), n) != 0)
                    fail("intact message bytes", level, index);
                break;
            }
        }
    }
    return 0;
}
