// Calls made in the wrong state, all in one process (so that a double close, a stale handle or
// a use after close shows under AddressSanitizer): every call returns as documented, nothing
// crashes or hangs.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/frame_hooks.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Every primitive on semaphores that are null or closed: fails at once, holds nothing.
void expect_primitives_fail_at_once() {
    uint32_t tick = 12345;
    EXPECT_EQ(WaitDebugData(&tick), 1);
    EXPECT_NE(tick, 12345u);  // written although the wait failed
    EXPECT_NE(WaitPythonCommands(), 0);
    EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_EQ(TryLockPython(), 0);
    EXPECT_EQ(suspendDebug(0), 0);
    resumeDebug();
    LockPython();
    UnLockPython();
    LeaveDebugSection();
    InitiateDebugTransfer();
    UnBlockPythonCommands();
    EXPECT_EQ(WaitDebugData(&tick), 1);
}

void run_cycles(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tvt_timer_fire_and_wait());
}

}  // namespace

using WrongState = FrameTest;

TEST_F(WrongState, StopsWithoutStartTwiceAndAfterFailedStartsReleaseOnlyWhatExists) {
    __tick = 1;

    // Before any start: stop returns at once and runs only the debugger's clean-up.
    stop();
    stop();
    EXPECT_EQ(hooks_count("__cleanup_debug"), 2);
    EXPECT_EQ(hooks_count("__cleanup_py_ext"), 0);
    expect_primitives_fail_at_once();
    CaptureStdout();
    PLC_SetTimer(0, 20000000);
    EXPECT_EQ(GetCapturedStdout(), "SetWaitableTimer failed (9)\n");

    // A normal run, then two stops.
    ASSERT_EQ(start(), 0);
    run_cycles(2);
    stop();
    stop();
    EXPECT_EQ(hooks_cycles().size(), 3u);
    expect_primitives_fail_at_once();

    // A start failing at its third semaphore after that run: the stale handles of the earlier
    // run are closed already; the later stop finds no thread and does not block. __init was
    // not reached this time, but init_level stays 1 from the earlier run.
    hooks_reset();
    tvt_fail(TvtEntry::sem_create, 3, ENOMEM);
    CaptureStdout();
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(GetCapturedStdout(), "startPLC CreateSemaphore python_sem error: 12\n");
    EXPECT_EQ(python_sem, nullptr);
    stop();
    EXPECT_EQ(hooks_count("__cleanup_py_ext"), 1);
    EXPECT_EQ(hooks_count("__cleanup_debug"), 1);
    EXPECT_TRUE(hooks_cycles().empty());
    expect_primitives_fail_at_once();

    // A start whose tick thread cannot be created, then a stop.
    tvt_fail(TvtEntry::thread_create, 1, EAGAIN);
    CaptureStdout();
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(GetCapturedStdout(), "startPLC CreateThread failed (11)\n");
    EXPECT_EQ(PLC_thread, nullptr);
    stop();
    EXPECT_TRUE(hooks_cycles().empty());

    // A start failing in the Python bridge, a stop, then a good run again.
    hooks_set_init_py_ext_result(1);
    EXPECT_EQ(start(), 1);
    stop();
    hooks_reset();
    ASSERT_EQ(start(), 0);
    run_cycles(1);
    TvSem* running_debug_sem = debug_sem;
    stop();
    EXPECT_EQ(hooks_cycles().size(), 2u);
    EXPECT_EQ(tvt_sem_count(running_debug_sem), -1);
    expect_primitives_fail_at_once();
}

TEST(RealPlatformWrongState, StopWithoutStartAndStopTwiceOnTheRealLayer) {
    tvt_uninstall();
    hooks_reset();
    stopPLC();
    stopPLC();
    expect_primitives_fail_at_once();
    EXPECT_EQ(hooks_count("__cleanup_debug"), 2);
}
