// The platform test double itself: the other subsystems' tests rely on its manual timer, its
// clock and its injected failures behaving exactly as documented.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/test/test_platform.h"
#include "tests/support/scratch_dir.h"

// Exercises the platform double through the two sides its users see: the tv_platform calls that
// the code under test makes, and the tvt_ controls that drive and inspect it. The fixture installs
// the double before each test and removes it afterwards, and several tests rely on counters
// starting at zero. Timer tests fire expiries by hand, so no result depends on real time. Failure
// tests arm an entry with tvt_fail, call it, then check its failure result, the last error and the
// call counters.
class TestDouble : public ::testing::Test {
  protected:
    void SetUp() override { tvt_install(); }
    void TearDown() override { tvt_uninstall(); }
};

TEST_F(TestDouble, NoExpiryIsDeliveredWithoutAnOpenArmedTimer) {
    EXPECT_FALSE(tvt_timer_fire());
    TvTimer* timer = tv_platform->timer_create();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(tvt_timer_fire());  // not armed
    EXPECT_FALSE(tvt_timer_fire_and_wait());
    ASSERT_EQ(tv_platform->timer_set(timer, 0, 1), 0);
    EXPECT_TRUE(tvt_timer_fire());
    tv_platform->timer_close(timer);
    EXPECT_FALSE(tvt_timer_fire());
    // Waiting on a closed timer must return an error at once, since a blocked wait would hang the
    // test here.
    EXPECT_NE(tv_platform->timer_wait(timer), 0);
}

TEST_F(TestDouble, ExpiriesFiredWhileNobodyWaitsCollapseIntoOne) {
    TvTimer* timer = tv_platform->timer_create();
    ASSERT_EQ(tv_platform->timer_set(timer, 100, 20), 0);
    // Both expiries arrive before any wait, so they merge into one pending expiry. The next wait
    // returns at once, and the one after it has to block.
    tvt_timer_fire();
    tvt_timer_fire();
    EXPECT_EQ(tv_platform->timer_wait(timer), 0);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = tv_platform->timer_wait(timer); });
    // Without this handshake the close could run before the thread reaches its wait, and the test
    // would no longer show that closing wakes a blocked waiter.
    ASSERT_TRUE(tvt_timer_wait_for_waiter());
    EXPECT_EQ(result.load(), -1);
    tv_platform->timer_close(timer);  // the close fails the blocked wait
    waiter.join();
    EXPECT_NE(result.load(), 0);
    // Two fires gave one consumed expiry, and the wait ended by the close is not counted.
    EXPECT_EQ(tvt_timer_state().consumed, 1);
}

TEST_F(TestDouble, FireAndWaitReturnsOnceTheWaiterIsBackOrGone) {
    TvTimer* timer = tv_platform->timer_create();
    ASSERT_EQ(tv_platform->timer_set(timer, 0, 20), 0);
    struct Loop {
        TvTimer* timer;
        std::atomic<int> cycles;
    } loop{timer, {0}};
    TvThread* thread = tv_platform->thread_create(
        [](void* arg) {
            auto* l = static_cast<Loop*>(arg);
            while (tv_platform->timer_wait(l->timer) == 0) l->cycles.fetch_add(1);
        },
        &loop);
    ASSERT_NE(thread, nullptr);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(tvt_timer_fire_and_wait());
        // The thread adds to cycles before it waits again, and the fire returns only once it is
        // back in that wait. The count is therefore exact without any sleep.
        EXPECT_EQ(loop.cycles.load(), i);
        EXPECT_EQ(tvt_timer_state().waiting, 1);
    }
    // The close must come before the join: it makes timer_wait fail, which is the loop's only way
    // out.
    tv_platform->timer_close(timer);
    tv_platform->thread_join(thread);
    tv_platform->thread_close(thread);
    EXPECT_EQ(tvt_threads_running(), 0);
    // With the timer closed and the thread gone, the call must report false instead of waiting for
    // somebody to return.
    EXPECT_FALSE(tvt_timer_fire_and_wait());
}

TEST_F(TestDouble, TimerSetIsRecordedAndRefusesWhatTheRealTimerRefuses) {
    TvTimer* timer = tv_platform->timer_create();
    ASSERT_EQ(tv_platform->timer_set(timer, 200000, 20), 0);
    struct Case {
        int64_t due;
        int32_t period;
        int error;
    };
    // One value just outside each limit: a negative due time, one unit above the largest due time,
    // and a zero period.
    for (const Case& c :
         {Case{-1, 20, EINVAL}, Case{TV_TIMER_MAX_DUE_100NS + 1, 20, EINVAL}, Case{0, 0, EINVAL}}) {
        EXPECT_NE(tv_platform->timer_set(timer, c.due, c.period), 0);
        EXPECT_EQ(tv_platform->last_error(), c.error);
    }
    // The count starts at this call and not at the install: four timer_set calls have already been
    // made, yet the one with 5 is number one and the one with 7 is number two.
    tvt_fail(TvtEntry::timer_set, 2, EIO);
    EXPECT_EQ(tv_platform->timer_set(timer, 5, 5), 0);  // the first from now passes
    EXPECT_NE(tv_platform->timer_set(timer, 7, 7), 0);  // the second fails
    EXPECT_EQ(tv_platform->last_error(), EIO);
    EXPECT_EQ(tv_platform->timer_set(timer, 9, 9), 0);  // one shot
    EXPECT_EQ(tv_platform->timer_set(timer, 7, 7), 0);

    TvtTimerState state = tvt_timer_state();
    // Refused and injected failures count as well: 1 first call + 3 refused + 4 around the
    // injection = 8.
    EXPECT_EQ(state.set_calls, 8);
    EXPECT_EQ(state.last_due_100ns, 7);
    EXPECT_EQ(state.last_period_ms, 7);
    EXPECT_EQ(state.due_100ns, 7);
    tv_platform->timer_close(timer);
    EXPECT_NE(tv_platform->timer_set(timer, 1, 1), 0);
    EXPECT_EQ(tv_platform->last_error(), EBADF);
}

TEST_F(TestDouble, CreationFailuresHitTheNthCallFromNowOnce) {
    tvt_fail(TvtEntry::sem_create, 3, ENOSPC);
    TvSem* sems[4];
    for (TvSem*& sem : sems) sem = tv_platform->sem_create(0, 1);
    EXPECT_NE(sems[0], nullptr);
    EXPECT_NE(sems[1], nullptr);
    EXPECT_EQ(sems[2], nullptr);
    EXPECT_NE(sems[3], nullptr);
    // Four calls, but only the three that gave a semaphore are counted.
    EXPECT_EQ(tvt_sem_created(), 3);
    // sems[2] is null here, so this also requires sem_close to accept null.
    for (TvSem* sem : sems) tv_platform->sem_close(sem);

    tvt_fail(TvtEntry::timer_create, 1, EMFILE);
    EXPECT_EQ(tv_platform->timer_create(), nullptr);
    EXPECT_EQ(tv_platform->last_error(), EMFILE);
    TvTimer* timer = tv_platform->timer_create();
    EXPECT_NE(timer, nullptr);
    tv_platform->timer_close(timer);

    tvt_fail(TvtEntry::thread_create, 1, EAGAIN);
    EXPECT_EQ(tv_platform->thread_create([](void*) {}, nullptr), nullptr);
    EXPECT_EQ(tv_platform->last_error(), EAGAIN);
    // A failed creation must leave no trace, neither in the total nor among the running threads.
    EXPECT_EQ(tvt_threads_created(), 0);
    EXPECT_EQ(tvt_threads_running(), 0);
}

// What one call of an entry gives: a call that can run three times in a row, and whether its
// result is the entry's failure result.
struct EntryCase {
    TvtEntry entry;
    std::function<bool()> call_failed;
};

TEST_F(TestDouble, AnyEntryFailsAtItsNthCallWithItsFailureResultOnce) {
    ScratchDir scratch("double");
    ASSERT_TRUE(scratch.ok());
    TvSem* sem = tv_platform->sem_create(1, 1);
    TvTimer* timer = tv_platform->timer_create();
    TvFile* file = tv_platform->file_open("f", "wb+");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(tv_platform->file_write("abcdefgh", 8, 1, file), 1u);
    // The failure result of wall_clock is time zero, which the double's starting time of
    // 1700000000 seconds cannot be mistaken for.
    const auto is_epoch = [](TvWallClock c) { return c.seconds == 0 && c.milliseconds == 0; };
    const EntryCase cases[] = {
        {TvtEntry::sem_create,
         [] {
             TvSem* s = tv_platform->sem_create(0, 1);
             tv_platform->sem_close(s);
             return s == nullptr;
         }},
        {TvtEntry::sem_post, [&] { return tv_platform->sem_post(sem) == -1; }},
        {TvtEntry::sem_try_wait,
         [&] {
             const bool failed = tv_platform->sem_try_wait(sem) == 0;
             // Gives back the unit just taken, so that the next call finds one again and a result
             // of 0 can only come from the injection.
             if (!failed) tv_platform->sem_post(sem);
             return failed;
         }},
        {TvtEntry::timer_set, [&] { return tv_platform->timer_set(timer, 5, 5) == -1; }},
        {TvtEntry::last_error,
         [] {
             // With the stored error cleared first, 77 can only be the injected result.
             tvt_set_last_error(0);
             return tv_platform->last_error() == 77;
         }},
        {TvtEntry::wall_clock, [&] { return is_epoch(tv_platform->wall_clock()); }},
        {TvtEntry::file_seek, [&] { return tv_platform->file_seek(file, 0, SEEK_SET) == -1; }},
        {TvtEntry::file_read,
         [&] {
             char c;
             // Rewinding before each read keeps a byte available, so 0 means the injected failure
             // and not the end of the file.
             tv_platform->file_seek(file, 0, SEEK_SET);
             return tv_platform->file_read(&c, 1, 1, file) == 0;
         }},
        {TvtEntry::file_write, [&] { return tv_platform->file_write("x", 1, 1, file) == 0; }},
        {TvtEntry::file_flush, [&] { return tv_platform->file_flush(file) == EOF; }},
        {TvtEntry::file_eof,
         [&] {
             char rest[16];
             // The buffer is larger than what is left in the file, so the read runs into the end.
             // The failure result of file_eof is 0, which only stands out when the true answer is
             // nonzero.
             tv_platform->file_read(rest, 1, sizeof rest, file);  // now at the end
             return tv_platform->file_eof(file) == 0;
         }},
        {TvtEntry::file_error, [&] { return tv_platform->file_error(file) == 1; }},
        {TvtEntry::file_rename, [] { return tv_platform->file_rename("f", "f") == -1; }},
        {TvtEntry::mem_alloc,
         [] {
             void* block = tv_platform->mem_alloc(8);
             tv_platform->mem_free(block);
             return block == nullptr;
         }},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(tvt_entry_name(c.entry));
        const int64_t before = tvt_calls(c.entry);
        tvt_fail(c.entry, 2, 77);
        EXPECT_TRUE(tvt_failure_pending(c.entry));
        EXPECT_FALSE(c.call_failed()) << "the first call from now passes";
        // Clears the error so that the 77 checked below must have been set by the second call.
        tvt_set_last_error(0);
        EXPECT_TRUE(c.call_failed()) << "the second fails";
        // last_error is left out because its injected failure is the returned value itself; that
        // one shot is already used up, and the stored error was set to 0.
        if (c.entry != TvtEntry::last_error) {
            EXPECT_EQ(tv_platform->last_error(), 77);
        }
        EXPECT_FALSE(tvt_failure_pending(c.entry));
        EXPECT_FALSE(c.call_failed()) << "one shot";
        EXPECT_GE(tvt_calls(c.entry), before + 3);
    }

    // An entry without a result has no effect when it fails: the semaphore stays open.
    tvt_fail(TvtEntry::sem_close, 1, 77);
    tv_platform->sem_close(sem);
    // Still 1 also after the posts in the table, and the failed close has not changed it. Once
    // really closed, the handle reports -1.
    EXPECT_EQ(tvt_sem_count(sem), 1);
    tv_platform->sem_close(sem);
    EXPECT_EQ(tvt_sem_count(sem), -1);

    // A failing close still releases the stream.
    tvt_fail(TvtEntry::file_close, 1, 77);
    EXPECT_EQ(tv_platform->file_close(file), EOF);
    EXPECT_EQ(tv_platform->last_error(), 77);
    EXPECT_EQ(tv_platform->file_write("x", 1, 1, file), 0u) << "the handle is closed";
    tv_platform->timer_close(timer);
}

TEST_F(TestDouble, EveryCallFailsUntilCancelledAndEachEntryCountsItsOwnCalls) {
    tvt_fail_every(TvtEntry::mem_alloc, ENOMEM);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tv_platform->mem_alloc(4), nullptr);
    // A call number of 0 cancels the injection, including one set to fail every call.
    tvt_fail(TvtEntry::mem_alloc, 0, 0);
    void* block = tv_platform->mem_alloc(4);
    EXPECT_NE(block, nullptr);
    tv_platform->mem_free(block);
    // Three failed calls and one successful call: failures are counted too.
    EXPECT_EQ(tvt_calls(TvtEntry::mem_alloc), 4);
    EXPECT_EQ(tvt_calls(TvtEntry::mem_free), 1);
    EXPECT_EQ(tvt_calls(TvtEntry::file_open), 0);
    EXPECT_STREQ(tvt_entry_name(TvtEntry::file_rename), "file_rename");
}

TEST_F(TestDouble, ClockIsSetAndAdvancedAcrossSecondBoundariesBothWays) {
    TvWallClock now = tv_platform->wall_clock();
    EXPECT_EQ(now.seconds, 1700000000);
    EXPECT_EQ(now.milliseconds, 0);
    tvt_clock_set(10, 999);
    // 10.999 s plus 2 ms carries into the seconds and gives 11.001 s.
    tvt_clock_advance_ms(2);
    now = tv_platform->wall_clock();
    EXPECT_EQ(now.seconds, 11);
    EXPECT_EQ(now.milliseconds, 1);
    // 11.001 s minus 1.002 s is 9.999 s: the milliseconds must borrow from the seconds and stay
    // within 0 to 999, never turning negative.
    tvt_clock_advance_ms(-1002);
    now = tv_platform->wall_clock();
    EXPECT_EQ(now.seconds, 9);
    EXPECT_EQ(now.milliseconds, 999);
}

TEST_F(TestDouble, ResetClearsRecordsAndInjections) {
    tvt_fail(TvtEntry::sem_create, 1, ENOMEM);
    tvt_fail_every(TvtEntry::file_open, ENOENT);
    tvt_clock_set(5, 5);
    // Left open on purpose, so that the reset has an existing timer to forget.
    tv_platform->timer_create();
    tvt_reset();
    // Would return null if the failure armed for the first sem_create had survived the reset.
    TvSem* sem = tv_platform->sem_create(1, 1);
    EXPECT_NE(sem, nullptr);
    tv_platform->sem_close(sem);
    EXPECT_EQ(tv_platform->wall_clock().seconds, 1700000000);
    EXPECT_EQ(tvt_timer_state().created, 0);
    EXPECT_FALSE(tvt_timer_state().exists);
    EXPECT_EQ(tvt_calls(TvtEntry::timer_create), 0);
    EXPECT_FALSE(tvt_failure_pending(TvtEntry::file_open));
    EXPECT_EQ(tvt_calls(TvtEntry::file_open), 0);
}
