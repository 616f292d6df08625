// The host synchronisation primitives, on a PLC started on the platform test double (the tick
// thread waits on the manual timer and never runs a cycle unless a test fires one).
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/frame_hooks.h"

namespace {

// Checks the compare-and-exchange helpers, the debug section, the Python lock and the two wait
// functions, by reading semaphore counts and by letting a second thread block. The usual pattern
// is to start a call on a Background thread, wait until the double sees a waiter on the semaphore,
// check that the call has not returned, then release it and join. Waiting for the waiter first is
// what makes the "not returned" check mean something. The section and lock tests need start()
// beforehand, since it creates the semaphores.
uint8_t debug_flag() {
    return std::atomic_ref<uint8_t>(__DEBUG).load(std::memory_order_relaxed);
}

// Runs `body` on a thread of its own and tells whether it has returned.
class Background {
  public:
    // The body is copied into the thread, but whatever it captures by reference must outlive this
    // object. Tests therefore declare their result variables before the Background.
    template <typename Body>
    explicit Background(Body body)
        : thread_([this, body] {
              body();
              done_.store(true);
          }) {}
    // Joins if the test has not done so, as destroying a joinable std::thread ends the program.
    // The body must be able to return by then, or this waits for it.
    ~Background() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_.load(); }
    void join() { thread_.join(); }

  private:
    // Declared before thread_, because members are initialised in this order and the thread may
    // set the flag as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

TEST(AtomicCompareExchange, StoresOnlyOnMatchAndAlwaysReturnsThePreviousValue) {
    struct Case {
        int32_t held, expected, desired, returned, after;
    };
    // The second case is the one that matters to a lock: 1 is held, 0 was expected, so the value
    // stays and the returned 1 tells the caller it lost. The extremes and -5 against 5 check that
    // sign and full range are compared.
    for (const Case& c :
         {Case{0, 0, 1, 0, 1}, Case{1, 0, 1, 1, 1}, Case{1, 1, 0, 1, 0}, Case{-5, 5, 7, -5, -5},
          Case{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}}) {
        int32_t value = c.held;
        EXPECT_EQ(AtomicCompareExchange(&value, c.expected, c.desired), c.returned);
        EXPECT_EQ(value, c.after);
    }
}

TEST(AtomicCompareExchange64, ComparesAllSixtyFourBits) {
    struct Case {
        int64_t held, expected, desired, after;
    };
    // 4294967296 is 2^32, whose lower half is zero, so comparing only 32 bits would wrongly match
    // it with 0. Likewise -1 and 0xFFFFFFFF share their lower half and differ in the upper.
    for (const Case& c : {Case{4294967296LL, 0, 1, 4294967296LL}, Case{0, 4294967296LL, 1, 0},
                          Case{4294967296LL, 4294967296LL, 8589934593LL, 8589934593LL},
                          Case{-1, 0xFFFFFFFFLL, 0, -1}, Case{-1, -1, INT64_MIN, INT64_MIN}}) {
        int64_t value = c.held;
        EXPECT_EQ(AtomicCompareExchange64(&value, c.expected, c.desired), c.held);
        EXPECT_EQ(value, c.after);
    }
}

TEST(AtomicCompareExchange64, RetryLoopsFromSeveralThreadsLoseNoUpdate) {
    // std::atomic_ref requires suitable alignment, and a plain int64_t may be aligned to only 4
    // bytes on some 32-bit targets.
    alignas(8) int64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < kEach; ++i) {
                // Steps of 2^32 + 1 so that a torn update would show in both halves.
                int64_t seen = std::atomic_ref<int64_t>(counter).load(std::memory_order_relaxed);
                while (true) {
                    int64_t before = AtomicCompareExchange64(&counter, seen, seen + 4294967297LL);
                    if (before == seen) break;
                    // A failed exchange already returned the current value, so the next try uses
                    // it without another load. This also makes the relaxed first load enough: a
                    // stale value just costs one more round.
                    seen = before;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 4 threads with 20000 steps each make 80000 steps, so the total is 80000 * (2^32 + 1), well
    // inside 64 bits. Each lost update would leave it one step short.
    EXPECT_EQ(counter, int64_t{kThreads} * kEach * 4294967297LL);
}

using DebugSection = FrameTest;

TEST_F(DebugSection, DisabledSectionIsEnteredAndLeftAtOnce) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(debug_flag(), 0);
    EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_EQ(tvt_sem_count(debug_sem), 1);
}

TEST_F(DebugSection, SuspendedSectionCannotBeEnteredUntilResumed) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(suspendDebug(0), 0);
    // The flag stays on while suspended, so the refusals below come from the semaphore that
    // suspendDebug(0) has taken and kept.
    EXPECT_EQ(debug_flag(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_EQ(tvt_sem_count(debug_sem), 0);
    resumeDebug();
    EXPECT_EQ(TryEnterDebugSection(), 1);
    EXPECT_EQ(tvt_sem_count(debug_sem), 0);
    LeaveDebugSection();
    EXPECT_EQ(tvt_sem_count(debug_sem), 1);
}

// With a non-zero argument the semaphore is given back and the flag cleared, so entry is now
// refused by the flag alone, the opposite of the case above.
TEST_F(DebugSection, SuspendWithNonZeroArgumentDisablesAndLeavesTheSectionFree) {
    ASSERT_EQ(start(), 0);
    resumeDebug();
    ASSERT_EQ(debug_flag(), 1);
    EXPECT_EQ(suspendDebug(7), 0);
    EXPECT_EQ(debug_flag(), 0);
    EXPECT_EQ(tvt_sem_count(debug_sem), 1);
    EXPECT_EQ(TryEnterDebugSection(), 0);
}

// resumeDebug() posts even when nobody suspended. The semaphore's maximum of 1 absorbs that post;
// a count of 2 would let two holders in.
TEST_F(DebugSection, ResumeOnAFreeSectionEnablesWithoutRaisingTheCount) {
    ASSERT_EQ(start(), 0);
    resumeDebug();
    EXPECT_EQ(debug_flag(), 1);
    EXPECT_EQ(tvt_sem_count(debug_sem), 1);
    EXPECT_EQ(TryEnterDebugSection(), 1);
    EXPECT_EQ(TryEnterDebugSection(), 0);  // a second holder is refused
    LeaveDebugSection();
}

TEST_F(DebugSection, SuspendBlocksWhileTheSectionIsHeld) {
    ASSERT_EQ(start(), 0);
    resumeDebug();
    ASSERT_EQ(TryEnterDebugSection(), 1);
    Background host([] { suspendDebug(0); });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_sem, 1));
    EXPECT_FALSE(host.done());
    // Hands the only unit to the suspended host, which keeps it after suspendDebug() returns. That
    // is why the count below is 0 and not 1.
    LeaveDebugSection();
    host.join();
    EXPECT_EQ(tvt_sem_count(debug_sem), 0);  // now held by the host
    resumeDebug();
}

// The tick is kept in a single variable and the semaphore holds at most one unit, so a slow reader
// skips to the newest tick, 6, and never sees 5.
TEST_F(DebugSection, TwoTransfersBeforeAWaitGiveOneWakeUpWithTheLaterTick) {
    ASSERT_EQ(start(), 0);
    __tick = 5;
    InitiateDebugTransfer();
    __tick = 6;
    InitiateDebugTransfer();
    uint32_t tick = 0;
    EXPECT_EQ(WaitDebugData(&tick), 0);
    EXPECT_EQ(tick, 6u);

    uint32_t second = 0;
    int second_result = -1;
    Background reader([&] { second_result = WaitDebugData(&second); });
    // The reader going to sleep proves that the second transfer left no spare unit behind.
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1));
    EXPECT_FALSE(reader.done());
    // Writing the tick from the test is fine here because no timer is fired, so no cycle runs
    // beside it.
    __tick = 9;
    InitiateDebugTransfer();
    reader.join();
    EXPECT_EQ(second_result, 0);
    EXPECT_EQ(second, 9u);
}

using PythonLock = FrameTest;

TEST_F(PythonLock, TryLockTakesTheFreeLockOnlyOnce) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(TryLockPython(), 1);
    EXPECT_EQ(TryLockPython(), 0);
    UnLockPython();
    EXPECT_EQ(TryLockPython(), 1);
    UnLockPython();
    UnLockPython();  // beyond the maximum: lost
    EXPECT_EQ(tvt_sem_count(python_sem), 1);
}

TEST_F(PythonLock, LockBlocksUntilTheHolderUnlocks) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(TryLockPython(), 1);
    Background host([] { LockPython(); });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(python_sem, 1));
    EXPECT_FALSE(host.done());
    UnLockPython();
    host.join();
    EXPECT_EQ(TryLockPython(), 0);  // the host holds it now
    UnLockPython();
}

// As with the debug transfers, a wake-up says that there is work, not how much: two posts before
// the wait are one unit, and the next wait sleeps until a new post.
TEST_F(PythonLock, TwoUnblocksBeforeAWaitGiveOneWakeUp) {
    ASSERT_EQ(start(), 0);
    UnBlockPythonCommands();
    UnBlockPythonCommands();
    EXPECT_EQ(WaitPythonCommands(), 0);
    int second = -1;
    Background python([&] { second = WaitPythonCommands(); });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(python_wait_sem, 1));
    EXPECT_FALSE(python.done());
    UnBlockPythonCommands();
    python.join();
    EXPECT_EQ(second, 0);
}

using AfterStop = FrameTest;

TEST_F(AfterStop, ThreadsBlockedInTheWaitsReturnAtStop) {
    ASSERT_EQ(start(), 0);
    // 77 is a tick this run can't reach, so the check at the end shows that the wait really wrote
    // the value.
    uint32_t tick = 77;
    int debug_result = -1;
    int python_result = -1;
    Background reader([&] { debug_result = WaitDebugData(&tick); });
    Background python([&] { python_result = WaitPythonCommands(); });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1));
    ASSERT_TRUE(tvt_sem_wait_for_waiters(python_wait_sem, 1));
    // Makes this tick 1, so the cycle forced by stop() is tick 2, the value the reader must get.
    ASSERT_TRUE(tvt_timer_fire_and_wait());
    stop();
    reader.join();
    python.join();
    // The clean-ups post right before the close: the blocked waits take that post.
    EXPECT_EQ(debug_result, 0);
    EXPECT_EQ(python_result, 0);
    EXPECT_EQ(tick, 2u);  // the last cycle's tick, stored by the debugger's clean-up
}

TEST_F(AfterStop, EveryWaitAndTryFailsAtOnceAndNothingIsHeld) {
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(tvt_timer_fire_and_wait());
    stop();
    uint32_t tick = 0;
    EXPECT_EQ(WaitDebugData(&tick), 1);
    EXPECT_EQ(tick, 2u);  // written although the wait failed
    EXPECT_NE(WaitPythonCommands(), 0);
    // Turns the flag on, so that the refusal below is due to the closed semaphore and not to a
    // disabled debugger.
    resumeDebug();
    EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_EQ(TryLockPython(), 0);
    EXPECT_EQ(suspendDebug(0), 0);
    // From here to the last post, the calls only have to return: LockPython() would hang the test
    // if it waited on the closed semaphore.
    LockPython();
    LeaveDebugSection();
    UnLockPython();
    InitiateDebugTransfer();
    UnBlockPythonCommands();
    // Repeated after the posts above, which must not have revived the closed semaphores or left a
    // unit to take.
    EXPECT_EQ(WaitDebugData(&tick), 1);
    EXPECT_NE(WaitPythonCommands(), 0);
}
