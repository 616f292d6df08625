// The debug exchange with the host, on the running PLC (platform test double: one cycle per
// fired expiry): a force and a trace as a host makes them, the sample's layout, buffer
// ownership, the wake-ups of the hand-over, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "debugger/debug_table.h"
#include "platform/test/test_platform.h"
#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "tests/support/debug_description.h"
#include "tests/support/eventually.h"
#include "tests/support/plc_test.h"
#include "tests/support/retain_files.h"

namespace {

class DebugExchange : public PlcTest {
  protected:
    void SetUp() override {
        PlcTest::SetUp();
        ASSERT_EQ(start(), 0);
    }
    void cycle() { cycle_after_ms(20); }
    uint8_t* cursor() {
        return std::atomic_ref<uint8_t*>(buffer_cursor).load(std::memory_order_relaxed);
    }
    // Registrations as a host makes them: inside the debug section.
    template <typename F>
    void registering(F f) {
        suspendDebug(0);
        f();
        resumeDebug();
    }
};

struct Sample {
    uint32_t tick = 0;
    uint32_t size = 0;
    Bytes bytes;
};

Sample take_sample() {
    Sample s;
    uint8_t* buffer = nullptr;
    EXPECT_EQ(GetDebugData(&s.tick, &s.size, &buffer), 0);
    EXPECT_EQ(buffer, debug_buffer);
    if (buffer) s.bytes.assign(buffer, buffer + s.size);
    return s;
}

// Decodes a sample as a host does: the registered variables in index order, each its size
// from the description (a STRING its length byte plus that many characters).
std::map<int64_t, Bytes> decode(const Bytes& sample, const std::vector<int64_t>& registered) {
    const auto vars = load_debug_description(debug_description_path());
    std::map<int64_t, Bytes> out;
    size_t at = 0;
    for (const DescribedVariable& v : vars) {
        if (std::find(registered.begin(), registered.end(), v.index) == registered.end()) continue;
        const size_t n = v.type == "STRING" ? sample.at(at) + 1u : static_cast<size_t>(v.size);
        out[v.index] = Bytes(sample.begin() + at, sample.begin() + at + n);
        at += n;
    }
    EXPECT_EQ(at, sample.size());
    return out;
}

}  // namespace

TEST_F(DebugExchange, LevelInForcedTo95SwitchesOutAOnAndBothAreSampledUntilReset) {
    const IEC_UINT level = 95;
    registering([&] {
        RegisterDebugVariable(4, &level);
        RegisterDebugVariable(0, nullptr);
    });
    cycle();
    const Sample s = take_sample();
    EXPECT_EQ(s.tick, plc_tick());
    EXPECT_EQ(s.size, 3u) << "OUT_A one byte, LEVEL_IN two";
    const auto values = decode(s.bytes, {4, 0});
    EXPECT_EQ(values.at(0), Bytes{1}) << "OUT_A TRUE: 90 <= 95 < 100";
    EXPECT_EQ(values.at(4), (Bytes{95, 0}));
    EXPECT_EQ(FreeDebugData(), 1);

    registering([] { ResetDebugVariables(); });
    cycle();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVEL_IN), 95) << "the program never assigns it";
    EXPECT_EQ(flags_of_entry(4), 0);
}

TEST_F(DebugExchange, EveryVariableTracedGivesEveryValueInIndexOrder) {
    const IEC_UINT level = 95;
    registering([&] {
        for (int i = 0; i < static_cast<int>(dbgvardsc_count); ++i)
            RegisterDebugVariable(i, i == 4 ? &level : nullptr);
    });
    // A few cycles apart, so that the timers hold times of their own.
    for (int i = 0; i < 3; ++i) {
        cycle();
        EXPECT_EQ(FreeDebugData(), 1);
    }
    cycle();
    const Sample s = take_sample();
    // The table holds no STRING, so the sample is every value at its full size: the same bytes
    // the retain data area of an all-retained table has, read here from the cells directly.
    EXPECT_EQ(s.size, debug_buffer_size);
    EXPECT_EQ(s.bytes, table_values());
}

TEST_F(DebugExchange, NothingTracedGivesEmptySamplesEachWithItsTick) {
    resumeDebug();
    cycle();
    const Sample first = take_sample();
    EXPECT_EQ(first.size, 0u);
    EXPECT_EQ(first.tick, plc_tick());
    EXPECT_EQ(FreeDebugData(), 1);
    cycle();
    const Sample second = take_sample();
    EXPECT_EQ(second.size, 0u);
    EXPECT_EQ(second.tick, first.tick + 1);
}

TEST_F(DebugExchange, NoSampleBeforeTheHostEnablesDebugging) {
    RegisterDebugVariable(1, nullptr);
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_EQ(tvt_sem_count(debug_wait_sem), 0);
    EXPECT_EQ(FreeDebugData(), 0);
}

TEST_F(DebugExchange, BusyBufferTakesNoSampleForTenCyclesUntilFreed) {
    const IEC_UINT one = 1, two = 2;
    registering([&] {
        RegisterDebugVariable(5, &one);
        RegisterDebugVariable(32, nullptr);
    });
    cycle();
    const Sample held = take_sample();
    ASSERT_EQ(held.size, 3u);
    uint8_t* const end = cursor();
    registering([&] { RegisterDebugVariable(5, &two); });
    for (int i = 0; i < 10; ++i) {
        cycle();
        EXPECT_EQ(tvt_sem_count(debug_wait_sem), 0) << "no sample signalled, cycle " << i;
        EXPECT_EQ(cursor(), end);
        EXPECT_EQ(Bytes(debug_buffer, debug_buffer + 3), held.bytes) << "the host's sample stays";
    }
    EXPECT_EQ(FreeDebugData(), 1);
    EXPECT_EQ(FreeDebugData(), 0) << "already free";
    cycle();
    const Sample next = take_sample();
    EXPECT_EQ(decode(next.bytes, {5, 32}).at(5), (Bytes{2, 0}));
    EXPECT_EQ(next.tick, held.tick + 11);
}

TEST_F(DebugExchange, ReaderWaitingAtStopReturnsAnEmptySample) {
    int result = -1;
    uint32_t tick = 0, size = 99;
    uint8_t* buffer = nullptr;
    std::thread reader([&] { result = GetDebugData(&tick, &size, &buffer); });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1));
    stop();
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer, debug_buffer);
}

TEST_F(DebugExchange, WaitAfterStopFailsAndLeavesSizeAndBuffer) {
    stop();
    uint32_t tick = 0, size = 99;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(&tick);
    EXPECT_EQ(GetDebugData(&tick, &size, &buffer), 1);
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(buffer, reinterpret_cast<uint8_t*>(&tick));
}

TEST_F(DebugExchange, SamplingOffStillReForcesAndTheBufferIsFreeAfterRestart) {
    const IEC_BOOL on = 1;
    registering([&] { RegisterDebugVariable(2, &on); });
    cycle();
    take_sample();  // busy from now on
    suspendDebug(1);
    iec_relaxed_store(RES0__INSTANCE0.OUT_C.value, IEC_BOOL{0});
    cycle();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_C), 1);
    stop();
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(FreeDebugData(), 0) << "a start frees the buffer";
    EXPECT_EQ(flags_of_entry(2), CELL_TRACED | CELL_FORCED) << "registrations survive";
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_C), 1) << "the force given back after the init";
}

namespace {

// Holds a reader between the return of its wait on the debug wake-up and the rest of
// GetDebugData, until the test lets it go: the reader has been woken but has not looked at the
// buffer yet.
struct HeldWake {
    static inline int (*real_wait)(TvSem*) = nullptr;
    static inline std::atomic<bool> armed{false};
    static inline std::promise<void> woken;
    static inline std::promise<void> go;

    static int wait(TvSem* sem) {
        const int result = real_wait(sem);
        if (sem == debug_wait_sem && armed.exchange(false)) {
            woken.set_value();
            go.get_future().wait();
        }
        return result;
    }
    static void install() {
        woken = std::promise<void>();
        go = std::promise<void>();
        real_wait = tvt_ops.sem_wait;
        tvt_ops.sem_wait = wait;
        armed = true;
    }
};

}  // namespace

// The stop's last cycle packs a sample and wakes the waiting reader; the clean-up runs before
// the reader looks at the buffer. The reader still gets that sample, and its next call the
// stop.
TEST_F(DebugExchange, ReaderWokenByTheLastCycleGetsItsSampleAfterTheCleanUpThenTheStop) {
    registering([] { RegisterDebugVariable(0, nullptr); });
    cycle();
    take_sample();
    EXPECT_EQ(FreeDebugData(), 1);
    HeldWake::install();
    Sample last, after;
    int last_result = -1, after_result = -1;
    std::thread reader([&] {
        uint8_t* buffer = nullptr;
        last_result = GetDebugData(&last.tick, &last.size, &buffer);
        if (last_result == 0) last.bytes.assign(buffer, buffer + last.size);
        after_result = GetDebugData(&after.tick, &after.size, &buffer);
    });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1));
    stop();  // the last cycle, then the clean-up, while the woken reader is held
    ASSERT_EQ(HeldWake::woken.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    HeldWake::go.set_value();
    reader.join();
    EXPECT_EQ(last_result, 0);
    EXPECT_EQ(last.size, 1u) << "the last cycle's sample, not the stop";
    EXPECT_EQ(last.bytes, Bytes{iec_get(RES0__INSTANCE0.OUT_A)});
    EXPECT_EQ(last.tick, plc_tick());
    EXPECT_EQ(after_result, 0) << "the stop, not a failed wait";
    EXPECT_EQ(after.size, 0u);
}

// The same reader held until the next start has run: the start leaves it that last sample, and
// the new run packs nothing into the buffer until the reader has let it go; its next call waits
// in the new run and gets that run's first sample.
TEST_F(DebugExchange, ReaderWokenByTheLastCycleThatLooksAfterTheNextStartStillGetsItsSample) {
    registering([] { RegisterDebugVariable(0, nullptr); });
    cycle();
    take_sample();
    EXPECT_EQ(FreeDebugData(), 1);
    HeldWake::install();
    Sample last, first;
    int last_result = -1, first_result = -1;
    std::thread reader([&] {
        uint8_t* buffer = nullptr;
        last_result = GetDebugData(&last.tick, &last.size, &buffer);
        if (last_result == 0) last.bytes.assign(buffer, buffer + last.size);
        first_result = GetDebugData(&first.tick, &first.size, &buffer);
        if (first_result == 0) first.bytes.assign(buffer, buffer + first.size);
    });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1));
    stop();  // the last cycle packs a sample and wakes the reader, which is held
    ASSERT_EQ(HeldWake::woken.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    const uint32_t last_tick = plc_tick();
    const IEC_BOOL last_out_a = iec_get(RES0__INSTANCE0.OUT_A);
    ASSERT_EQ(start(), 0);
    // The program's next cycle would change OUT_A; the buffer still holds the old value.
    iec_relaxed_store(RES0__INSTANCE0.OUT_A.value, static_cast<IEC_BOOL>(!last_out_a));
    cycle();
    EXPECT_EQ(tvt_sem_count(debug_wait_sem), 0) << "no sample over the one its reader is owed";
    HeldWake::go.set_value();
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1));  // waiting in the new run
    cycle();
    reader.join();
    EXPECT_EQ(last_result, 0);
    EXPECT_EQ(last.size, 1u) << "the last cycle's sample, not the stop";
    EXPECT_EQ(last.tick, last_tick);
    EXPECT_EQ(last.bytes, Bytes{last_out_a});
    EXPECT_EQ(first_result, 0);
    EXPECT_EQ(first.size, 1u);
    EXPECT_EQ(first.tick, plc_tick()) << "the first cycle after the reader let the buffer go";
    EXPECT_EQ(first.bytes, Bytes{iec_get(RES0__INSTANCE0.OUT_A)});
    EXPECT_EQ(FreeDebugData(), 1);
}

// A reader that took a sample and holds it across a stop and a start: the new run packs nothing
// into the buffer while the reader may still read it, and samples again once it is freed.
TEST_F(DebugExchange, ASampleHeldAcrossARestartIsNotOverwrittenUntilFreed) {
    registering([] { RegisterDebugVariable(0, nullptr); });
    cycle();
    const Sample held = take_sample();
    ASSERT_EQ(held.size, 1u);
    stop();
    ASSERT_EQ(start(), 0);
    iec_relaxed_store(RES0__INSTANCE0.OUT_A.value, static_cast<IEC_BOOL>(!held.bytes[0]));
    cycle();
    EXPECT_EQ(Bytes(debug_buffer, debug_buffer + 1), held.bytes) << "the held sample was kept";
    EXPECT_EQ(tvt_sem_count(debug_wait_sem), 0);
    EXPECT_EQ(FreeDebugData(), 0) << "nothing of the new run was released";
    cycle();
    const Sample next = take_sample();
    EXPECT_EQ(next.size, 1u);
    EXPECT_EQ(next.tick, plc_tick());
    EXPECT_EQ(FreeDebugData(), 1);
}

// ---- The sample's layout under registrations --------------------------------------------------

namespace {

// The bytes a sample of these entries holds: their visible values in index order (this table
// has no STRING), read from the cells after the cycle.
Bytes values_of(std::vector<int> indices) {
    std::sort(indices.begin(), indices.end());
    Bytes out;
    for (int i : indices) {
        const DebugVarDesc& d = dbgvardsc[i];
        void* real = nullptr;
        char flags = 0;
        const auto* visible = static_cast<const uint8_t*>(UnpackVar(&d, &real, &flags));
        out.insert(out.end(), visible, visible + TypeCodeSize(d.type));
    }
    return out;
}

struct LayoutCase {
    const char* what;
    std::vector<std::vector<int>>
        rounds;                // registrations, a reset before each round after the first
    std::vector<int> sampled;  // the entries the sample then holds
};

}  // namespace

TEST_F(DebugExchange, RegistrationsInAnyOrderGiveTheSampleInIndexOrder) {
    const IEC_UINT level = 95;
    const LayoutCase cases[] = {
        {"out of order", {{5, 1, 3}}, {1, 3, 5}},
        {"the same entry twice", {{40, 2, 40, 7, 2}}, {2, 7, 40}},
        {"the last entry first", {{46, 0, 23, 45}}, {0, 23, 45, 46}},
        {"indices outside the table left out", {{-1, 47, 2, 1000}}, {2}},
        {"a reset, then others", {{9, 3, 30}, {4, 0}}, {0, 4}},
        {"a reset, then some of the same", {{9, 3, 30}, {30, 3}}, {3, 30}},
        {"a reset, then nothing", {{12, 6}, {}}, {}},
        {"two resets", {{1, 2}, {44}, {20, 10}}, {10, 20}},
    };
    for (const LayoutCase& c : cases) {
        registering([&] {
            bool first = true;
            for (const auto& round : c.rounds) {
                if (!first) ResetDebugVariables();
                first = false;
                // LEVEL_IN registered with a force, the others without.
                for (int i : round) RegisterDebugVariable(i, i == 4 ? &level : nullptr);
            }
        });
        cycle();
        const Sample s = take_sample();
        EXPECT_EQ(s.bytes, values_of(c.sampled)) << c.what;
        EXPECT_EQ(FreeDebugData(), 1) << c.what;
        registering([] { ResetDebugVariables(); });
    }
}

// ---- The hand-over's wake-ups -----------------------------------------------------------------

namespace {

class DebugWakeUps : public DebugExchange {
  protected:
    void SetUp() override {
        DebugExchange::SetUp();
        registering([] { RegisterDebugVariable(0, nullptr); });
        // A cycle whose sample stays busy: what a cycle posts besides any wake-up (the debug
        // section's and the Python lock's releases).
        cycle();
        take_sample();
        const int64_t before = posts();
        cycle();
        per_cycle_ = posts() - before;
        ASSERT_GT(per_cycle_, 0);
        ASSERT_EQ(FreeDebugData(), 1);
    }
    static int64_t posts() { return tvt_calls(TvtEntry::sem_post); }
    int64_t per_cycle_ = 0;
};

}  // namespace

// The reader frees its sample and is busy for several cycles: the first of them packs the next
// sample, none posts a wake-up, and the reader's next call finds that sample at once.
TEST_F(DebugWakeUps, AReaderBusyAcrossCyclesGetsTheNextSampleWithoutAWakeUp) {
    constexpr int kRounds = 20, kBusyCycles = 5;
    const int64_t before = posts();
    for (int round = 0; round < kRounds; ++round) {
        cycle();
        const uint32_t packed_at = plc_tick();
        const IEC_BOOL out_a = iec_get(RES0__INSTANCE0.OUT_A);
        for (int i = 1; i < kBusyCycles; ++i) cycle();
        const Sample s = take_sample();
        EXPECT_EQ(s.tick, packed_at) << "round " << round;
        EXPECT_EQ(s.bytes, Bytes{out_a}) << "round " << round;
        EXPECT_EQ(FreeDebugData(), 1);
    }
    EXPECT_EQ(posts() - before, int64_t{kRounds} * kBusyCycles * per_cycle_)
        << "no cycle posted a wake-up to a reader that was not asleep";
    EXPECT_EQ(tvt_sem_count(debug_wait_sem), 0);
}

// A reader asleep in GetDebugData is woken by the cycle that packs its sample, with exactly one
// post more than a cycle makes anyway, round after round.
TEST_F(DebugWakeUps, AReaderAsleepIsWokenByEachSampleWithOnePost) {
    constexpr int kRounds = 50;
    std::atomic<int> received{0};
    std::atomic<uint32_t> last_tick{0};
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            uint32_t tick = 0, size = 0;
            uint8_t* buffer = nullptr;
            if (GetDebugData(&tick, &size, &buffer) != 0 || size != 1) return;
            last_tick = tick;
            FreeDebugData();
            ++received;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1)) << "round " << round;
        const int64_t before = posts();
        cycle();
        ASSERT_TRUE(
            eventually([&] { return received.load() == round + 1; }, std::chrono::seconds(10)))
            << "the reader was not woken in round " << round;
        EXPECT_EQ(last_tick.load(), plc_tick());
        EXPECT_EQ(posts() - before, per_cycle_ + 1) << "round " << round;
    }
    reader.join();
}

// Cycles fired while the reader loops as a host does, so that its announcement that it sleeps
// races with the publication of the next sample: after each cycle the reader gets the sample
// and frees the buffer, however the two met. A lost wake-up would leave it asleep with the
// buffer busy.
TEST_F(DebugWakeUps, ARacingReaderNeverMissesASample) {
    std::atomic<int> received{0};
    std::atomic<bool> out_of_order{false};
    std::thread reader([&] {
        uint32_t previous = 0;
        for (;;) {
            uint32_t tick = 0, size = 0;
            uint8_t* buffer = nullptr;
            if (GetDebugData(&tick, &size, &buffer) != 0 || size == 0) return;
            if (tick <= previous) out_of_order = true;
            previous = tick;
            FreeDebugData();
            ++received;
        }
    });
    auto phase = [] {
        return std::atomic_ref<int32_t>(buffer_state).load(std::memory_order_relaxed) & 1;
    };
    for (int round = 0; round < 2000; ++round) {
        cycle();
        ASSERT_TRUE(eventually([&] { return phase() == BUFFER_FREE; }, std::chrono::seconds(10)))
            << "the sample of round " << round << " was never taken";
    }
    stop();  // the reader gets the stop, a sample of size 0
    reader.join();
    EXPECT_GT(received.load(), 0);
    EXPECT_FALSE(out_of_order.load());
}

namespace {

// Fires one cycle from inside the reader's GetDebugData, at the step of its way to sleep that a
// test chose, once.
struct CycleInTheWindow {
    static inline int at = -1;
    static void hook(int step) {
        if (step != at) return;
        debug_sleep_hook = nullptr;
        tvt_timer_fire_and_wait();
    }
};

struct WindowCase {
    const char* what;
    int step;
    int64_t wake_ups;  // the cycle's posts beyond those of any cycle
};

}  // namespace

// The sample is published while the reader is on its way to sleep: before it announces that it
// sleeps (the cycle posts nothing, and only the reader's second look finds the sample), or after
// (the cycle posts, and the reader, finding the sample, does not sleep; the post it did not need
// does not make its next call return early). Either way the reader gets that sample at once.
TEST_F(DebugWakeUps, ASamplePublishedWhileTheReaderGoesToSleepIsNotMissed) {
    const WindowCase cases[] = {
        {"before the reader announces that it sleeps", 0, 0},
        {"between the announcement and the reader's second look", 1, 1},
    };
    for (const WindowCase& c : cases) {
        CycleInTheWindow::at = c.step;
        debug_sleep_hook = CycleInTheWindow::hook;
        const int64_t before = posts();
        auto first = std::async(std::launch::async, [] { return take_sample(); });
        if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": the reader sleeps with its sample published";
            stop();  // wakes it
            return;
        }
        const Sample s = first.get();
        EXPECT_EQ(s.tick, plc_tick()) << c.what;
        EXPECT_EQ(s.size, 1u) << c.what;
        EXPECT_EQ(posts() - before, per_cycle_ + c.wake_ups) << c.what;
        EXPECT_EQ(FreeDebugData(), 1) << c.what;

        auto next = std::async(std::launch::async, [] { return take_sample(); });
        ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1)) << c.what;
        EXPECT_EQ(next.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << c.what << ": no sample before the next cycle";
        cycle();
        ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
        EXPECT_EQ(next.get().tick, plc_tick()) << c.what;
        EXPECT_EQ(FreeDebugData(), 1) << c.what;
    }
}
