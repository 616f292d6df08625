// The run modes on the real library and its real timer: a virtual-time run with a cycle limit,
// then a normal start of the same loaded module.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/frame_library.h"

namespace {

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class RunModeLibrary : public FrameLibraryTest {
  protected:
    template <typename T>
    T* find(const char* name) {
        return reinterpret_cast<T*>(dlsym(lib.handle, name));
    }
};

TEST_F(RunModeLibrary, AVirtualRunOfNCyclesThenANormalStart) {
    auto* set_run_mode = find<void(int, uint32_t)>("tavorin_set_run_mode");
    auto* run_finished = find<int()>("tavorin_run_finished");
    auto* shutdown = find<int32_t>("PLC_shutdown");
    auto* tick_ns = find<uint64_t>("common_ticktime__");
    ASSERT_TRUE(set_run_mode && run_finished && shutdown && tick_ns);
    constexpr uint32_t kCycles = 100;

    set_run_mode(1, kCycles);
    const int64_t before = wall_ms();
    ASSERT_EQ(lib.startPLC(0, 0), 0);
    ASSERT_TRUE(eventually([&] { return run_finished() == 1; }));
    const int64_t after = wall_ms();
    EXPECT_EQ(tick(), kCycles);
    EXPECT_EQ(__atomic_load_n(shutdown, __ATOMIC_RELAXED), 1);
    // The PLC time of the last cycle is the start's wall time plus kCycles periods, to the
    // nanosecond: the start lies within the call, at millisecond resolution.
    const IEC_TIME last = current_time();
    const int64_t last_ns = int64_t{last.tv_sec} * 1000000000 + last.tv_nsec;
    const int64_t start_ns = last_ns - int64_t{kCycles} * static_cast<int64_t>(*tick_ns);
    EXPECT_EQ(start_ns % 1000000, 0);
    EXPECT_GE(start_ns / 1000000, before - 1);
    EXPECT_LE(start_ns / 1000000, after);
    lib.stopPLC();
    EXPECT_EQ(tick(), kCycles);

    // The mode held for that start: this one runs on the timer until it is stopped.
    ASSERT_EQ(lib.startPLC(0, 0), 0);
    ASSERT_TRUE(eventually([&] { return tick() >= kCycles + 3; }));
    EXPECT_EQ(run_finished(), 0);
    lib.stopPLC();
    EXPECT_EQ(run_finished(), 1);
}

}  // namespace
