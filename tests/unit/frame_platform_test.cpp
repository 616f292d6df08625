// The real Linux platform layer: semaphores, the periodic timer, threads, clock, files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_internal.h"
#include "tests/support/eventually.h"

namespace {

const TvPlatformOps& os = tv_linux_platform;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

bool sem_has_waiter(void* sem) {
    return tv_linux_sem_waiting(static_cast<TvSem*>(sem)) > 0;
}
bool timer_has_waiter(void* timer) {
    return tv_linux_timer_waiting(static_cast<TvTimer*>(timer)) > 0;
}

}  // namespace

TEST(PlatformSemaphore, CountsUpToItsMaximumAndLosesFurtherPosts) {
    TvSem* sem = os.sem_create(0, 1);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(os.sem_try_wait(sem), 0);
    EXPECT_EQ(os.sem_post(sem), 0);
    EXPECT_NE(os.sem_post(sem), 0);  // beyond the maximum
    EXPECT_EQ(os.sem_try_wait(sem), 1);
    EXPECT_EQ(os.sem_try_wait(sem), 0);
    os.sem_close(sem);

    TvSem* three = os.sem_create(2, 3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(os.sem_post(three), 0);
    EXPECT_NE(os.sem_post(three), 0);
    EXPECT_EQ(tv_linux_sem_count(three), 3);
    os.sem_close(three);
}

TEST(PlatformSemaphore, RefusesCountsOutsideZeroToMaximum) {
    for (auto [initial, maximum] : {std::pair{2, 1}, std::pair{-1, 1}, std::pair{0, 0}}) {
        EXPECT_EQ(os.sem_create(initial, maximum), nullptr);
        EXPECT_EQ(os.last_error(), EINVAL);
    }
}

TEST(PlatformSemaphore, BlockingWaitReturnsOnPost) {
    TvSem* sem = os.sem_create(0, 1);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = os.sem_wait(sem); });
    ASSERT_TRUE(eventually([&] { return sem_has_waiter(sem); }));
    EXPECT_EQ(result.load(), -1);
    os.sem_post(sem);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    os.sem_close(sem);
}

// The timed wait: a unit already there, a post while it waits, the time-out, and a close.
TEST(PlatformSemaphore, TimedWaitTakesAUnitTimesOutOrFailsOnClose) {
    TvSem* sem = os.sem_create(1, 1);
    EXPECT_EQ(os.sem_timed_wait(sem, 0), 0);
    EXPECT_EQ(os.sem_timed_wait(sem, 20), 1);  // nothing posted: it gives up
    EXPECT_EQ(os.last_error(), ETIMEDOUT);

    std::atomic<int> result{-2};
    std::thread waiter([&] { result = os.sem_timed_wait(sem, 60000); });
    ASSERT_TRUE(eventually([&] { return sem_has_waiter(sem); }));
    os.sem_post(sem);
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    std::thread closed([&] { result = os.sem_timed_wait(sem, 60000); });
    ASSERT_TRUE(eventually([&] { return sem_has_waiter(sem); }));
    os.sem_close(sem);
    closed.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(os.sem_timed_wait(sem, 10), -1);
    EXPECT_EQ(os.sem_timed_wait(nullptr, 10), -1);
}

TEST(PlatformSemaphore, CloseWakesEveryBlockedWaiterWithFailure) {
    tv_linux_set_error(0);  // an earlier test in this thread may have left one
    TvSem* sem = os.sem_create(0, 1);
    std::atomic<int> failed{0};
    std::thread a([&] { failed += os.sem_wait(sem) != 0; });
    std::thread b([&] { failed += os.sem_wait(sem) != 0; });
    auto two = [](void* s) { return tv_linux_sem_waiting(static_cast<TvSem*>(s)) == 2; };
    ASSERT_TRUE(eventually([&] { return two(sem); }));
    os.sem_close(sem);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 2);
    EXPECT_EQ(os.last_error(), 0);  // the error code is per thread
}

TEST(PlatformSemaphore, PostJustBeforeCloseReachesTheBlockedWaiter) {
    TvSem* sem = os.sem_create(0, 1);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = os.sem_wait(sem); });
    ASSERT_TRUE(eventually([&] { return sem_has_waiter(sem); }));
    os.sem_post(sem);
    os.sem_close(sem);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

// Two threads hand one unit back and forth through two semaphores, every wait blocking, so a
// post that misses a waiter about to sleep hangs the exchange. After a generous deadline the
// semaphores are closed, which frees a hung thread, and the rounds tell.
TEST(PlatformSemaphore, PingPongLosesNoWakeUp) {
    constexpr int kRounds = 20000;
    TvSem* ping = os.sem_create(0, 1);
    TvSem* pong = os.sem_create(0, 1);
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(pong, nullptr);
    std::atomic<int> rounds{0};
    std::thread other([&] {
        while (os.sem_wait(ping) == 0 && os.sem_post(pong) == 0) {
        }
    });
    std::thread first([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (os.sem_post(ping) != 0 || os.sem_wait(pong) != 0) return;
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (rounds.load() < kRounds && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    os.sem_close(ping);
    os.sem_close(pong);
    first.join();
    other.join();
    EXPECT_EQ(rounds.load(), kRounds);
}

// Posters, blocking waiters and non-blocking takers on one semaphore: every unit posted is taken
// exactly once, none is made up, and the count never passes the maximum.
TEST(PlatformSemaphore, UnitsAreNeitherLostNorDuplicatedUnderContention) {
    constexpr int kMaximum = 3;
    constexpr int kPosters = 2, kPerPoster = 20000;
    TvSem* sem = os.sem_create(0, kMaximum);
    ASSERT_NE(sem, nullptr);
    std::atomic<int> posted{0}, taken{0}, overflow{0};
    std::atomic<bool> posting_done{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPosters; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerPoster;) {
                int rc = os.sem_post(sem);
                if (rc == 0) {
                    posted.fetch_add(1, std::memory_order_relaxed);
                    ++i;
                } else {
                    overflow.fetch_add(rc == EOVERFLOW ? 0 : 1, std::memory_order_relaxed);
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            while (os.sem_wait(sem) == 0) taken.fetch_add(1, std::memory_order_relaxed);
        });
        threads.emplace_back([&] {
            while (!posting_done.load()) {
                if (os.sem_try_wait(sem))
                    taken.fetch_add(1, std::memory_order_relaxed);
                else
                    std::this_thread::yield();
            }
        });
    }
    for (int p = 0; p < kPosters; ++p) threads[static_cast<size_t>(p)].join();
    posting_done = true;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (taken.load() < kPosters * kPerPoster && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int left = tv_linux_sem_count(sem);
    os.sem_close(sem);
    for (size_t i = kPosters; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(overflow.load(), 0);  // a refused post fails only for the maximum
    EXPECT_EQ(posted.load(), kPosters * kPerPoster);
    EXPECT_EQ(taken.load(), kPosters * kPerPoster);
    EXPECT_EQ(left, 0);
}

TEST(PlatformSemaphore, AfterCloseWaitsFailAtOnceEvenWithAUnitLeft) {
    TvSem* sem = os.sem_create(1, 1);
    os.sem_close(sem);
    EXPECT_NE(os.sem_wait(sem), 0);
    EXPECT_EQ(os.last_error(), EBADF);
    EXPECT_EQ(os.sem_try_wait(sem), 0);
    EXPECT_NE(os.sem_post(sem), 0);
    os.sem_close(sem);  // a second close does nothing
}

TEST(PlatformSemaphore, NullHandleFailsEveryOperationQuietly) {
    EXPECT_NE(os.sem_wait(nullptr), 0);
    EXPECT_EQ(os.sem_try_wait(nullptr), 0);
    EXPECT_NE(os.sem_post(nullptr), 0);
    os.sem_close(nullptr);
}

TEST(PlatformSemaphore, ClosedSlotIsReusedOnlyAfterEveryOtherFreeSlot) {
    TvSem* first = os.sem_create(0, 1);
    os.sem_close(first);
    for (int i = 0; i < 40; ++i) {
        TvSem* other = os.sem_create(0, 1);
        ASSERT_NE(other, first);
        os.sem_close(other);
    }
}

// A waiter on a timer that does not expire stays blocked until the close, whose wait fails.
static void expect_wait_blocks_until_close(TvTimer* timer) {
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = os.timer_wait(timer); });
    ASSERT_TRUE(eventually([&] { return timer_has_waiter(timer); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1);
    os.timer_close(timer);
    waiter.join();
    EXPECT_NE(result.load(), 0);
}

TEST(PlatformTimer, UnarmedTimerNeverExpiresAndCloseFailsTheWait) {
    TvTimer* timer = os.timer_create();
    ASSERT_NE(timer, nullptr);
    expect_wait_blocks_until_close(timer);
    EXPECT_NE(os.timer_wait(timer), 0);
    EXPECT_NE(os.timer_set(timer, 0, 1), 0);
    EXPECT_EQ(os.last_error(), EBADF);
}

TEST(PlatformTimer, CloseFailsTheWaitOfEveryBlockedWaiterArmedOrNot) {
    for (bool armed : {false, true}) {
        SCOPED_TRACE(armed ? "armed a minute ahead" : "unarmed");
        TvTimer* timer = os.timer_create();
        ASSERT_NE(timer, nullptr);
        if (armed) {
            ASSERT_EQ(os.timer_set(timer, 600000000, 60000), 0);
        }
        std::atomic<int> failed{0};
        std::thread waiters[3];
        for (auto& w : waiters) w = std::thread([&] { failed += os.timer_wait(timer) != 0; });
        auto all_inside = [](void* t) {
            return tv_linux_timer_waiting(static_cast<TvTimer*>(t)) == 3;
        };
        ASSERT_TRUE(eventually([&] { return all_inside(timer); }));
        os.timer_close(timer);
        for (auto& w : waiters) w.join();
        EXPECT_EQ(failed.load(), 3);
        EXPECT_EQ(tv_linux_timer_waiting(timer), 0);
    }
}

TEST(PlatformTimer, ExpiresAfterTheDueTimeThenEveryPeriod) {
    TvTimer* timer = os.timer_create();
    auto begin = Clock::now();
    ASSERT_EQ(os.timer_set(timer, 300000, 10), 0);  // 30 ms, then every 10 ms
    ASSERT_EQ(os.timer_wait(timer), 0);
    EXPECT_GE(ms_since(begin), 29.0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(os.timer_wait(timer), 0);
    EXPECT_GE(ms_since(begin), 79.0);
    EXPECT_LT(ms_since(begin), 2000.0);
    os.timer_close(timer);
}

TEST(PlatformTimer, MissedExpiriesCollapseIntoOneWakeUp) {
    TvTimer* timer = os.timer_create();
    auto armed = Clock::now();
    ASSERT_EQ(os.timer_set(timer, 0, 100), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));  // several expiries pass
    // Measured from the arming, so a loaded machine can only make the bound easier to meet:
    // the expiries missed before the first wait give one wake-up, and the second wait lasts
    // until the first boundary after the first wait began.
    double before_first = ms_since(armed);
    ASSERT_EQ(os.timer_wait(timer), 0);
    ASSERT_EQ(os.timer_wait(timer), 0);
    double next_boundary = (static_cast<int>(before_first) / 100 + 1) * 100.0;
    EXPECT_GE(ms_since(armed), next_boundary - 1.0);
    os.timer_close(timer);
}

TEST(PlatformTimer, ReArmingFromAnotherThreadMovesTheWaitersDeadline) {
    TvTimer* timer = os.timer_create();
    ASSERT_EQ(os.timer_set(timer, 600000000, 60000), 0);  // first expiry in a minute
    std::atomic<int> result{-1};
    auto begin = Clock::now();
    std::thread waiter([&] { result = os.timer_wait(timer); });
    ASSERT_TRUE(eventually([&] { return timer_has_waiter(timer); }));
    ASSERT_EQ(os.timer_set(timer, 0, 20), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_LT(ms_since(begin), 5000.0);
    os.timer_close(timer);
}

TEST(PlatformTimer, RefusedSettingLeavesTheTimerAsItWas) {
    TvTimer* timer = os.timer_create();
    ASSERT_EQ(os.timer_set(timer, 600000000, 60000), 0);
    for (auto [due, period] :
         {std::pair<int64_t, int32_t>{TV_TIMER_MAX_DUE_100NS + 1, 20},
          std::pair<int64_t, int32_t>{-1, 20}, std::pair<int64_t, int32_t>{0, 0}}) {
        EXPECT_NE(os.timer_set(timer, due, period), 0);
        EXPECT_EQ(os.last_error(), EINVAL);
    }
    // Still due in a minute: a wait does not return until the close.
    expect_wait_blocks_until_close(timer);
}

TEST(PlatformTimer, NullHandleFails) {
    EXPECT_NE(os.timer_wait(nullptr), 0);
    EXPECT_NE(os.timer_set(nullptr, 0, 1), 0);
    os.timer_close(nullptr);
}

namespace {
void count_body(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}
}  // namespace

TEST(PlatformThread, RunsTheBodyAndJoinsOnceAndForAll) {
    std::atomic<int> runs{0};
    TvThread* thread = os.thread_create(count_body, &runs);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(os.thread_join(thread), 0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(os.thread_join(thread), 0);  // already joined: at once
    os.thread_close(thread);
    os.thread_close(thread);
    EXPECT_EQ(os.thread_join(nullptr), 0);
    os.thread_close(nullptr);
}

TEST(PlatformThread, ClosingAnUnjoinedThreadDetachesItAndItsSlotIsReusedOnceItEnded) {
    // More threads than the pool has slots, each closed unjoined and let finish: their slots
    // come back.
    static std::atomic<int> runs{0};
    for (int i = 1; i <= 40; ++i) {
        TvThread* thread = os.thread_create(count_body, &runs);
        ASSERT_NE(thread, nullptr) << i;
        os.thread_close(thread);
        static int target;
        target = i;
        ASSERT_TRUE(eventually([&] { return runs.load() == target; }));
    }
}

TEST(PlatformCriticalSection, SerialisesItsHolders) {
    TvCriticalSection cs;
    os.cs_init(&cs);
    int64_t shared = 0;
    auto add = [&] {
        for (int i = 0; i < 10000; ++i) {
            os.cs_enter(&cs);
            ++shared;
            os.cs_leave(&cs);
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(shared, 20000);
    os.cs_delete(&cs);
}

// Bracketed by readings of the same clock: time() may read a coarser one, which can still show
// the previous second after the layer's reading has entered the next.
TEST(PlatformEnvironment, WallClockIsSecondsSince1970AndMilliseconds) {
    auto realtime_ms = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    int64_t before = realtime_ms();
    TvWallClock now = os.wall_clock();
    int64_t after = realtime_ms();
    EXPECT_LT(now.milliseconds, 1000);
    int64_t now_ms = now.seconds * 1000 + now.milliseconds;
    EXPECT_GE(now_ms, before);
    EXPECT_LE(now_ms, after);
    EXPECT_GT(now.seconds, int64_t{1700000000}) << "seconds since 1970, not since boot";
}

TEST(PlatformEnvironment, NumericLocaleBecomesC) {
    os.set_numeric_locale_c();
    char text[32];
    snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    os.request_timer_resolution(1);  // accepted, nothing to observe
}

TEST(PlatformFile, WritesReadsRenamesAndFailsAfterClose) {
    char pattern[] = "/tmp/tavorin_platform_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::string a = dir + "/a", b = dir + "/b";

    TvFile* file = os.file_open(a.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(os.file_write("hello", 1, 5, file), 5u);
    EXPECT_EQ(os.file_flush(file), 0);
    EXPECT_EQ(os.file_close(file), 0);
    EXPECT_EQ(os.file_rename(a.c_str(), b.c_str()), 0);

    file = os.file_open(b.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    EXPECT_EQ(os.file_read(text, 1, 8, file), 5u);
    EXPECT_STREQ(text, "hello");
    EXPECT_NE(os.file_eof(file), 0);
    os.file_rewind(file);
    EXPECT_EQ(os.file_eof(file), 0);
    EXPECT_EQ(os.file_seek(file, 4, SEEK_SET), 0);
    EXPECT_EQ(os.file_read(text, 1, 1, file), 1u);
    EXPECT_EQ(text[0], 'o');
    EXPECT_EQ(os.file_close(file), 0);

    EXPECT_EQ(os.file_read(text, 1, 1, file), 0u);
    EXPECT_NE(os.file_close(file), 0);
    EXPECT_EQ(os.file_open((dir + "/missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(os.last_error(), ENOENT);
    EXPECT_NE(os.file_rename(a.c_str(), b.c_str()), 0);
    std::filesystem::remove_all(dir);
}

// A link, a FIFO or a directory planted under a state file's name is neither followed nor
// waited on: the open fails at once with the reason, and the link's target stays as it was.
TEST(PlatformFile, OpensOnlyRegularFilesAndNeverFollowsALink) {
    char pattern[] = "/tmp/tavorin_platform_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string target = dir + "/target", link = dir + "/link", fifo = dir + "/fifo";
    FILE* t = fopen(target.c_str(), "w");
    ASSERT_NE(t, nullptr);
    fputs("kept", t);
    fclose(t);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const std::string& path;
        const char* mode;
        int error;
    } cases[] = {
        {link, "wb+", ELOOP},  {link, "rb", ELOOP}, {fifo, "rb", EINVAL},
        {fifo, "wb+", EINVAL}, {dir, "rb", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.mode);
        EXPECT_EQ(os.file_open(c.path.c_str(), c.mode), nullptr);
        EXPECT_EQ(os.last_error(), c.error);
    }
    char text[8] = {};
    t = fopen(target.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fread(text, 1, sizeof text - 1, t), 4u);
    fclose(t);
    EXPECT_STREQ(text, "kept");
    // A file the module creates is for its own user and group only.
    TvFile* made = os.file_open((dir + "/made").c_str(), "wb+");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(os.file_close(made), 0);
    EXPECT_EQ(
        std::filesystem::status(dir + "/made").permissions() & std::filesystem::perms::others_all,
        std::filesystem::perms::none);
    std::filesystem::remove_all(dir);
}
