// The log rings: limits, records split by the ring's end, reads after a wrap, forged
// trailers, and several writers with a reader on one level.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"

namespace {

std::string pattern(uint32_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (uint32_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131u + seed * 7u) % 251u);
    return s;
}

bool log(uint8_t level, const std::string& msg) {
    return LogMessage(level, msg.data(), static_cast<uint32_t>(msg.size())) == 1;
}

struct Read {
    uint32_t result = 0;
    std::string bytes;  // the min(result, buffer size) bytes copied
    uint32_t tick = 0, sec = 0, nsec = 0;
};

Read read(uint8_t level, uint32_t index, uint32_t buffer_size = LOG_BUFFER_SIZE) {
    std::vector<char> buf(buffer_size + 16, '#');
    Read r;
    r.result = GetLogMessage(level, index, buf.data(), buffer_size, &r.tick, &r.sec, &r.nsec);
    uint32_t n = r.result < buffer_size ? r.result : buffer_size;
    r.bytes.assign(buf.data(), n);
    for (size_t i = n; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the copy";
    return r;
}

// Compares byte strings, reporting the first difference instead of both strings.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                       << ", first difference at byte " << i;
}

const std::string kTooBig("Logging error : message too big", 32);  // with its NUL

TEST(Log, LargestMessageIsStoredWholeAndOneByteMoreIsReplacedByTheErrorAtLevel0) {
    std::string largest = pattern(LOG_MAX_MESSAGE, 1);
    ASSERT_TRUE(log(1, largest));
    EXPECT_TRUE(same_bytes(read(1, 0).bytes, largest));

    EXPECT_FALSE(log(2, pattern(LOG_MAX_MESSAGE + 1, 2)));
    EXPECT_EQ(GetLogCount(2), 0u);
    ASSERT_EQ(GetLogCount(0), 1u);
    EXPECT_TRUE(same_bytes(read(0, 0).bytes, kTooBig));

    // The size is tested before the level, also for a level without a ring.
    EXPECT_EQ(LogMessage(9, largest.data(), 0xFFFFFFFFu), 0);
    ASSERT_EQ(GetLogCount(0), 2u);
    EXPECT_TRUE(same_bytes(read(0, 1).bytes, kTooBig));
}

TEST(Log, ZeroByteMessageIsCountedAndFillsTheOutValuesButReadsAsZero) {
    ASSERT_TRUE(log(3, ""));
    ASSERT_TRUE(log(3, "after"));
    EXPECT_EQ(GetLogCount(3), 2u);
    Read r;
    r.tick = r.sec = r.nsec = 0xDEADBEEF;
    r.result = GetLogMessage(3, 0, nullptr, 0, &r.tick, &r.sec, &r.nsec);
    EXPECT_EQ(r.result, 0u);
    EXPECT_NE(r.sec, 0xDEADBEEFu);
    EXPECT_TRUE(same_bytes(read(3, 1).bytes, "after"));
}

TEST(Log, RecordsSplitByTheRingsEndReadBackIntact) {
    // The first message moves the write offset to 16020; the second one's size places its
    // message or its trailer across the ring's end.
    struct Case {
        const char* what;
        uint32_t second;
    };
    const Case cases[] = {
        {"message split", 1000},
        {"trailer split after its index word", 350},
        {"trailer split inside its index word", 362},
        {"trailer ending exactly at the end", 344},
        {"message ending exactly at the end", 364},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLogCount();
        std::string first = pattern(16000, 3), second = pattern(c.second, 4),
                    third = pattern(500, 5);
        ASSERT_TRUE(log(1, first));
        ASSERT_TRUE(log(1, second));
        ASSERT_TRUE(log(1, third));
        Read r = read(1, 1);
        EXPECT_EQ(r.result, c.second);
        EXPECT_TRUE(same_bytes(r.bytes, second));
        EXPECT_TRUE(same_bytes(read(1, 2).bytes, third));
    }
}

TEST(Log, EveryStartAlignmentAndSizeReadsBackIntact) {
    // Copies move 1, 2 and 4 bytes up to an 8-byte boundary, 8-byte words, then 4, 2 and 1;
    // a one-byte lead-in moves the next record's start through every alignment, and the sizes
    // cover every combination of head and tail pieces, also for the trailer's index word.
    for (uint32_t lead = 0; lead < 8; ++lead) {
        for (uint32_t size = 0; size <= 40; ++size) {
            SCOPED_TRACE(testing::Message() << "lead " << lead << ", size " << size);
            ResetLogCount();
            ASSERT_TRUE(log(2, pattern(lead, 1)));
            std::string msg = pattern(size, size + 7);
            ASSERT_TRUE(log(2, msg));
            ASSERT_TRUE(log(2, pattern(3, 2)));
            Read r = read(2, 1);
            EXPECT_EQ(r.result, size);
            EXPECT_TRUE(same_bytes(r.bytes, msg));
            EXPECT_TRUE(same_bytes(read(2, 2).bytes, pattern(3, 2)));
        }
    }
}

TEST(Log, TrailerKeepsTheTickAndWallTimeOfTheCall) {
    tvt_install();
    tvt_clock_set(1700000123, 456);
    std::atomic_ref<uint32_t>(__tick).store(4242, std::memory_order_relaxed);
    ASSERT_TRUE(log(2, "stamped"));
    tvt_clock_advance_ms(1000);
    Read r = read(2, 0);
    EXPECT_EQ(r.tick, 4242u);
    EXPECT_EQ(r.sec, 1700000123u);
    EXPECT_EQ(r.nsec, 456000000u);
    tvt_uninstall();
}

TEST(Log, ShortOrZeroSizedBufferGetsAPrefixAndTheFullSize) {
    std::string msg = pattern(300, 6);
    ASSERT_TRUE(log(2, msg));
    Read r = read(2, 0, 10);
    EXPECT_EQ(r.result, 300u);
    EXPECT_TRUE(same_bytes(r.bytes, msg.substr(0, 10)));
    r = read(2, 0, 0);
    EXPECT_EQ(r.result, 300u);
    EXPECT_NE(r.sec, 0u);  // out values filled without a copy
    EXPECT_TRUE(same_bytes(read(2, 0, 300).bytes, msg));
}

TEST(Log, IndexAtOrAboveTheCountIsNotAvailable) {
    EXPECT_EQ(read(1, 0).result, 0u);  // nothing logged since load
    ASSERT_TRUE(log(1, "one"));
    ASSERT_TRUE(log(1, "two"));
    EXPECT_EQ(read(1, 2).result, 0u);
    EXPECT_EQ(read(1, 0xFFFFFFFFu).result, 0u);
    EXPECT_TRUE(same_bytes(read(1, 1).bytes, "two"));
    EXPECT_TRUE(same_bytes(read(1, 0).bytes, "one"));
    EXPECT_EQ(GetLogCount(0) + GetLogCount(2) + GetLogCount(3), 0u);  // levels are separate
}

TEST(Log, ResetRestartsNumberingOnEveryLevel) {
    for (uint8_t level = 0; level < LOG_LEVELS; ++level) ASSERT_TRUE(log(level, "before"));
    ResetLogCount();
    for (uint8_t level = 0; level < LOG_LEVELS; ++level) {
        EXPECT_EQ(GetLogCount(level), 0u);
        EXPECT_EQ(read(level, 0).result, 0u);  // the old bytes are still there, unreachable
    }
    ASSERT_TRUE(log(2, "after"));
    EXPECT_EQ(GetLogCount(2), 1u);
    EXPECT_TRUE(same_bytes(read(2, 0).bytes, "after"));
}

// After a reset, messages of 16000, 300 and 16100 bytes: the third wraps over the first
// record entirely (its trailer at 16000..16019 included) and over the first 56 bytes of the
// second message (16020..16075), whose trailer at 16320 stays intact.
class WrappedRing : public testing::Test {
  protected:
    std::string second = pattern(300, 8);
    std::string third = std::string(16100, '\xAB');
    void SetUp() override { ResetLogCount(); }
    void fill() {
        ASSERT_TRUE(log(1, pattern(16000, 7)));
        ASSERT_TRUE(log(1, second));
        ASSERT_TRUE(log(1, third));
    }
    // Forges a trailer where the first record's trailer was, inside the third message.
    void forge(uint32_t index, uint32_t size) {
        LogTrailer fake{index, size, 1, 2, 3};
        std::memcpy(&third[16000 + 44], &fake, sizeof fake);  // ring 16340 + 44 = 16000
    }
};

TEST_F(WrappedRing, OldestIntactTrailerIsAnsweredAndOlderMessagesAreNot) {
    fill();
    EXPECT_TRUE(same_bytes(read(1, 2).bytes, third));
    Read r = read(1, 1);
    EXPECT_EQ(r.result, 300u);
    EXPECT_TRUE(
        same_bytes(r.bytes.substr(56), second.substr(56)));  // the beginning belongs to the third
    EXPECT_EQ(read(1, 0).result, 0u);
}

TEST_F(WrappedRing, ForgedTrailerWithTheRequestedIndexIsUsedOnlyWhenItsSizeFitsTheRing) {
    struct Case {
        uint32_t size;
        uint32_t expected;
    };
    for (Case c : {Case{10, 10},
                   {LOG_MAX_MESSAGE, LOG_MAX_MESSAGE},
                   {LOG_MAX_MESSAGE + 1, 0},
                   {0xFFFFF000u, 0}}) {
        SCOPED_TRACE(c.size);
        ResetLogCount();
        third.assign(16100, '\xAB');
        forge(0, c.size);
        fill();
        Read r = read(1, 0);  // the walk meets the forged trailer where record 0's was
        EXPECT_EQ(r.result, c.expected);
        EXPECT_EQ(r.bytes.size(), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(r.tick, 0u);  // not available: out values untouched
        }
    }
}

TEST(Log, LevelsAbove3StoreNothingAndReadNothing) {
    for (uint8_t level : {uint8_t{4}, uint8_t{5}, uint8_t{255}}) {
        EXPECT_EQ(LogMessage(level, "abc", 3), 0);
        EXPECT_EQ(GetLogCount(level), 0u);
        EXPECT_EQ(read(level, 0).result, 0u);
    }
    for (uint8_t level = 0; level < LOG_LEVELS; ++level) EXPECT_EQ(GetLogCount(level), 0u);
}

// Writers encode who wrote a message, its sequence number and its size in the message
// itself, so that any message read back can be checked on its own.
struct Stamp {
    uint16_t writer;
    uint16_t size;
    uint32_t seq;
};

std::string stamped(uint16_t writer, uint32_t seq) {
    uint16_t size = static_cast<uint16_t>(sizeof(Stamp) + (seq * 37u + writer * 11u) % 400u);
    std::string msg = pattern(size, seq ^ (uint32_t{writer} << 16));
    Stamp s{writer, size, seq};
    std::memcpy(msg.data(), &s, sizeof s);
    return msg;
}

bool intact(const std::string& msg, Stamp* out) {
    if (msg.size() < sizeof(Stamp)) return false;
    std::memcpy(out, msg.data(), sizeof *out);
    return out->size == msg.size() && msg == stamped(out->writer, out->seq);
}

TEST(LogConcurrency, WritersOnOneLevelGetDistinctIndicesAndIntactRecordsWhileAReaderReads) {
    constexpr uint16_t kWriters = 4;
    constexpr uint32_t kPerWriter = 4000;
    std::atomic<bool> done{false};
    // Halfway through, every writer parks between two of its messages until the reader has
    // read the newest one: with no copy under way, the whole chain is published, so that read
    // must give a message. While writers copy, a read may give 0 for any index (the newest
    // record is often still being written), so only this one read can be required to succeed.
    std::atomic<uint32_t> parked{0};
    std::atomic<bool> resume{false};
    Read halfway;
    // The design gives no record to a writer that the others lap while it copies: its late
    // bytes land on newer records. The writers take tickets and may start one only while
    // every ticket kWindow or more below it has finished, so at most 2 * kWindow - 1 records
    // (of at most 427 bytes with their trailers) are reserved while any one is being copied:
    // fewer than a ring's worth.
    constexpr uint32_t kWindow = 16;
    static_assert(2 * kWindow * 427 < LOG_BUFFER_SIZE);
    std::vector<std::atomic<bool>> finished(kWriters * kPerWriter);
    std::atomic<uint32_t> next_ticket{0}, lowest_unfinished{0};

    std::thread reader([&] {
        std::vector<char> buf(512 + 64, '#');
        uint32_t i = 0;
        bool sane = true;
        while (sane && !done.load(std::memory_order_relaxed)) {
            if (!resume.load() && parked.load() == kWriters) {
                halfway = read(1, GetLogCount(1) - 1);
                resume = true;
            }
            uint32_t count = GetLogCount(1);
            if (count == 0) continue;
            uint32_t index = count - 1 - (i++ * 7919u) % (count < 200 ? count : 200);
            uint32_t tick, sec, nsec;
            uint32_t n = GetLogMessage(1, index, buf.data(), 512, &tick, &sec, &nsec);
            // Nothing is promised about the bytes of a record being overwritten, but the
            // result is a size a record can have and the copy stays in the buffer.
            EXPECT_LE(n, LOG_MAX_MESSAGE);
            for (size_t k = 512; k < buf.size(); ++k) EXPECT_EQ(buf[k], '#');
            sane = n <= LOG_MAX_MESSAGE && buf[512] == '#';
        }
        resume = true;  // never leave a writer parked
    });
    std::vector<std::thread> writers;
    for (uint16_t w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (uint32_t seq = 0; seq < kPerWriter; ++seq) {
                if (seq == kPerWriter / 2) {
                    parked.fetch_add(1);
                    while (!resume.load()) std::this_thread::yield();
                }
                std::string msg = stamped(w, seq);
                uint32_t ticket = next_ticket.fetch_add(1);
                while (ticket >= lowest_unfinished.load() + kWindow) std::this_thread::yield();
                EXPECT_EQ(LogMessage(1, msg.data(), static_cast<uint32_t>(msg.size())), 1);
                finished[ticket] = true;
                uint32_t low = lowest_unfinished.load();
                while (low < finished.size() && finished[low].load())
                    if (lowest_unfinished.compare_exchange_weak(low, low + 1)) ++low;
            }
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    Stamp newest;
    EXPECT_TRUE(intact(halfway.bytes, &newest)) << "halfway read gave " << halfway.result;

    const uint32_t count = GetLogCount(1);
    ASSERT_EQ(count, kWriters * kPerWriter);
    // Walk from the newest message back to the first one no longer in the ring: every one
    // wholly in the ring is intact, no message appears at two indices, and each writer's
    // messages appear in the order it logged them. The oldest one answered may have lost its
    // beginning to the newest, and nothing older is answered.
    std::set<std::pair<uint16_t, uint32_t>> seen;
    uint32_t next_seq[kWriters];
    std::fill(std::begin(next_seq), std::end(next_seq), UINT32_MAX);
    uint32_t index = count;
    uint32_t bytes = 0;
    while (index > 0) {
        Read r = read(1, index - 1);
        if (r.result == 0) break;
        --index;
        if (bytes + r.result + sizeof(LogTrailer) > LOG_BUFFER_SIZE) break;
        bytes += r.result + static_cast<uint32_t>(sizeof(LogTrailer));
        Stamp s;
        ASSERT_TRUE(intact(r.bytes, &s)) << "index " << index;
        ASSERT_LT(s.writer, kWriters);
        EXPECT_TRUE(seen.insert({s.writer, s.seq}).second) << "index " << index;
        EXPECT_LT(s.seq, next_seq[s.writer]) << "index " << index;
        next_seq[s.writer] = s.seq;
    }
    EXPECT_GT(bytes, LOG_BUFFER_SIZE - 2 * (400 + sizeof(Stamp) + sizeof(LogTrailer)));
    for (uint32_t older = 0; older < index; older += 97) EXPECT_EQ(read(1, older).result, 0u);
    if (index > 0) {
        EXPECT_EQ(read(1, index - 1).result, 0u);
    }
}

}  // namespace
