// The platform test double itself: the other subsystems' tests rely on its manual timer, its
// clock and its injected failures behaving exactly as documented.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/test/test_platform.h"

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
    EXPECT_NE(tv_platform->timer_wait(timer), 0);
}

TEST_F(TestDouble, ExpiriesFiredWhileNobodyWaitsCollapseIntoOne) {
    TvTimer* timer = tv_platform->timer_create();
    ASSERT_EQ(tv_platform->timer_set(timer, 100, 20), 0);
    tvt_timer_fire();
    tvt_timer_fire();
    EXPECT_EQ(tv_platform->timer_wait(timer), 0);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = tv_platform->timer_wait(timer); });
    ASSERT_TRUE(tvt_timer_wait_for_waiter());
    EXPECT_EQ(result.load(), -1);
    tv_platform->timer_close(timer);  // the close fails the blocked wait
    waiter.join();
    EXPECT_NE(result.load(), 0);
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
        EXPECT_EQ(loop.cycles.load(), i);
        EXPECT_EQ(tvt_timer_state().waiting, 1);
    }
    tv_platform->timer_close(timer);
    tv_platform->thread_join(thread);
    tv_platform->thread_close(thread);
    EXPECT_EQ(tvt_threads_running(), 0);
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
    for (const Case& c :
         {Case{-1, 20, EINVAL}, Case{TV_TIMER_MAX_DUE_100NS + 1, 20, EINVAL}, Case{0, 0, EINVAL}}) {
        EXPECT_NE(tv_platform->timer_set(timer, c.due, c.period), 0);
        EXPECT_EQ(tv_platform->last_error(), c.error);
    }
    tvt_fail_timer_set(2, EIO);
    EXPECT_EQ(tv_platform->timer_set(timer, 5, 5), 0);  // the first from now passes
    EXPECT_NE(tv_platform->timer_set(timer, 7, 7), 0);  // the second fails
    EXPECT_EQ(tv_platform->last_error(), EIO);
    EXPECT_EQ(tv_platform->timer_set(timer, 9, 9), 0);  // one shot
    EXPECT_EQ(tv_platform->timer_set(timer, 7, 7), 0);

    TvtTimerState state = tvt_timer_state();
    EXPECT_EQ(state.set_calls, 8);
    EXPECT_EQ(state.last_due_100ns, 7);
    EXPECT_EQ(state.last_period_ms, 7);
    EXPECT_EQ(state.due_100ns, 7);
    tv_platform->timer_close(timer);
    EXPECT_NE(tv_platform->timer_set(timer, 1, 1), 0);
    EXPECT_EQ(tv_platform->last_error(), EBADF);
}

TEST_F(TestDouble, CreationFailuresHitTheNthCallFromNowOnce) {
    tvt_fail_sem_create(3, ENOSPC);
    TvSem* sems[4];
    for (TvSem*& sem : sems) sem = tv_platform->sem_create(0, 1);
    EXPECT_NE(sems[0], nullptr);
    EXPECT_NE(sems[1], nullptr);
    EXPECT_EQ(sems[2], nullptr);
    EXPECT_NE(sems[3], nullptr);
    EXPECT_EQ(tvt_sem_created(), 3);
    for (TvSem* sem : sems) tv_platform->sem_close(sem);

    tvt_fail_timer_create(1, EMFILE);
    EXPECT_EQ(tv_platform->timer_create(), nullptr);
    EXPECT_EQ(tv_platform->last_error(), EMFILE);
    TvTimer* timer = tv_platform->timer_create();
    EXPECT_NE(timer, nullptr);
    tv_platform->timer_close(timer);

    tvt_fail_thread_create(1, EAGAIN);
    EXPECT_EQ(tv_platform->thread_create([](void*) {}, nullptr), nullptr);
    EXPECT_EQ(tv_platform->last_error(), EAGAIN);
    EXPECT_EQ(tvt_threads_created(), 0);
    EXPECT_EQ(tvt_threads_running(), 0);
}

TEST_F(TestDouble, ClockIsSetAndAdvancedAcrossSecondBoundariesBothWays) {
    TvWallClock now = tv_platform->wall_clock();
    EXPECT_EQ(now.seconds, 1700000000);
    EXPECT_EQ(now.milliseconds, 0);
    tvt_clock_set(10, 999);
    tvt_clock_advance_ms(2);
    now = tv_platform->wall_clock();
    EXPECT_EQ(now.seconds, 11);
    EXPECT_EQ(now.milliseconds, 1);
    tvt_clock_advance_ms(-1002);
    now = tv_platform->wall_clock();
    EXPECT_EQ(now.seconds, 9);
    EXPECT_EQ(now.milliseconds, 999);
}

TEST_F(TestDouble, ResetClearsRecordsAndInjections) {
    tvt_fail_sem_create(1, ENOMEM);
    tvt_clock_set(5, 5);
    tv_platform->timer_create();
    tvt_reset();
    TvSem* sem = tv_platform->sem_create(1, 1);
    EXPECT_NE(sem, nullptr);
    tv_platform->sem_close(sem);
    EXPECT_EQ(tv_platform->wall_clock().seconds, 1700000000);
    EXPECT_EQ(tvt_timer_state().created, 0);
    EXPECT_FALSE(tvt_timer_state().exists);
}
