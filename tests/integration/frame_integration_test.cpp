// The real library on the real timer: pace of the ticks, prompt stop, waits released at stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "tests/support/frame_library.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to 5 s for `flag`; a thread that does not return is detached, not joined.
bool returned_within_5s(std::thread& thread, const std::atomic<bool>& flag) {
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!flag.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (flag.load()) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

}  // namespace

using RealTimer = FrameLibraryTest;

TEST_F(RealTimer, TicksAdvanceAtAboutFiftyPerSecondAndStopIsPrompt) {
    static char identity[] = "integration-test";
    *lib.PLC_ID = identity;
    ASSERT_EQ(lib.startPLC(0, 0), 0);
    uint32_t first = tick();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    uint32_t advanced = tick() - first;
    EXPECT_GE(advanced, 50u);  // about 100 expected
    EXPECT_LE(advanced, 150u);

    IEC_TIME stamp = current_time();
    EXPECT_LE(std::abs(static_cast<long>(time(nullptr)) - static_cast<long>(stamp.tv_sec)), 2);
    EXPECT_EQ(stamp.tv_nsec % 1000000, 0);

    auto begin = Clock::now();
    lib.stopPLC();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), 5.0);
    uint32_t stopped = tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tick(), stopped);  // no cycle after the stop
}

TEST_F(RealTimer, ThreadsBlockedInTheHostWaitsReturnAtStop) {
    ASSERT_EQ(lib.startPLC(0, 0), 0);
    std::atomic<bool> debug_done{false}, python_done{false};
    uint32_t debug_tick = 0;
    std::thread reader([&] {
        lib.WaitDebugData(&debug_tick);
        debug_done = true;
    });
    std::thread python([&] {
        lib.WaitPythonCommands();
        python_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(debug_done.load());
    EXPECT_FALSE(python_done.load());
    lib.stopPLC();
    EXPECT_TRUE(returned_within_5s(reader, debug_done));
    EXPECT_TRUE(returned_within_5s(python, python_done));
    EXPECT_EQ(debug_tick, tick());  // the last cycle's tick
    // Later waits fail at once.
    EXPECT_EQ(lib.WaitDebugData(&debug_tick), 1);
    EXPECT_NE(lib.WaitPythonCommands(), 0);
}

TEST_F(RealTimer, NullIdentityAndRestartsInOneProcessWork) {
    *lib.PLC_ID = nullptr;
    for (int round = 0; round < 3; ++round) {
        uint32_t before = tick();
        ASSERT_EQ(lib.startPLC(0, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        lib.stopPLC();
        EXPECT_GT(tick(), before);  // the counter goes on from where the last run left it
    }
    lib.stopPLC();  // a second stop does nothing harmful
}

TEST_F(RealTimer, CompareExchange64WorksRightAfterLoad) {
    alignas(8) int64_t value = 4294967296LL;
    EXPECT_EQ(lib.AtomicCompareExchange64(&value, 0, 1), 4294967296LL);
    EXPECT_EQ(lib.AtomicCompareExchange64(&value, 4294967296LL, 1), 4294967296LL);
    EXPECT_EQ(value, 1);
}
