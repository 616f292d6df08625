// align_tick on the real timer: events 30 ms apart pull the 20 ms tick to one tick per event.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/frame_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using RealAlignment = FrameLibraryTest;

TEST_F(RealAlignment, EventsThirtyMillisecondsApartSettleTheTickNearThirtyThreePerSecond) {
    auto align_tick = reinterpret_cast<void (*)(int32_t)>(dlsym(lib.handle, "align_tick"));
    ASSERT_NE(align_tick, nullptr);
    ASSERT_EQ(lib.startPLC(0, 0), 0);

    const auto period = std::chrono::milliseconds(30);
    auto next = Clock::now();
    auto event = [&](int32_t target_percent) {
        std::this_thread::sleep_until(next);
        align_tick(target_percent);
        next += period;
    };
    // Twenty periods measured: one late wake-up of this thread (the calibration's first or
    // closing event) then moves Tsync by a twentieth of its delay, so it takes a delay of 200 ms,
    // not 50 ms, to measure two ticks per event (or none) instead of one.
    for (int i = 0; i < 20; ++i) event(-1);
    for (int i = 0; i < 10; ++i) event(50);  // settle

    uint32_t first = tick();
    auto begin = Clock::now();
    for (int i = 0; i < 50; ++i) event(50);  // 1.5 s
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    double rate = (tick() - first) / seconds;
    lib.stopPLC();
    RecordProperty("ticks_per_second", std::to_string(rate));
    // One tick per event is 33.3 per second; the unaligned tick would give 50.
    EXPECT_GT(rate, 25.0);
    EXPECT_LT(rate, 42.0);
}

}  // namespace
