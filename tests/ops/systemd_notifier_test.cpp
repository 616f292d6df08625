// The systemd notifier against a test socket: READY=1 once the PLC cycles (and, when anything is
// traced, once the first sample arrived), WATCHDOG=1 only while the tick advances, STOPPING=1 at
// stop, and nothing at all without NOTIFY_SOCKET.
#include "host/ops/systemd_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/ops/notify_socket.h"

namespace {

using namespace std::chrono_literals;

// A tick that a test thread advances every 2 ms until held.
struct FakePlc {
    std::atomic<uint32_t> tick{0};
    std::atomic<uint64_t> samples{0};
    std::atomic<bool> running{false};
    std::atomic<bool> quit{false};
    std::thread thread{[this] {
        while (!quit.load()) {
            if (running.load()) tick.fetch_add(1);
            std::this_thread::sleep_for(2ms);
        }
    }};
    ~FakePlc() {
        quit.store(true);
        thread.join();
    }
    tavorin::NotifierProbes probes(bool expect_samples) {
        return {[this] { return tick.load(); }, [this] { return samples.load(); }, expect_samples};
    }
};

struct NotifierTest : testing::Test {
    NotifySocket socket;
    FakePlc plc;
    void SetUp() override {
        ASSERT_TRUE(socket.ok());
        setenv("NOTIFY_SOCKET", socket.path.c_str(), 1);
        setenv("WATCHDOG_USEC", "100000", 1);  // a check every 50 ms
        unsetenv("WATCHDOG_PID");
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
    }
};

TEST_F(NotifierTest, ReadyComesAfterTheFirstCycleAndTheFirstSample) {
    tavorin::SystemdNotifier notifier(plc.probes(true));
    ASSERT_TRUE(notifier.active());
    EXPECT_EQ(notifier.watchdog(), 100ms);
    notifier.start();
    plc.running.store(true);
    // Cycles run but no sample came yet: no READY, though the watchdog is fed.
    std::string seen;
    EXPECT_TRUE(socket.wait_for("WATCHDOG=1", 10s, &seen));
    EXPECT_EQ(seen.find("READY=1"), std::string::npos) << seen;
    plc.samples.store(1);
    EXPECT_TRUE(socket.wait_for("READY=1", 10s));
    notifier.stopping();
    EXPECT_TRUE(socket.wait_for("STOPPING=1", 10s));
}

TEST_F(NotifierTest, TheWatchdogStopsWhileTheTickIsHeldAndResumesAfter) {
    tavorin::SystemdNotifier notifier(plc.probes(false));
    notifier.start();
    plc.running.store(true);
    ASSERT_TRUE(socket.wait_for("READY=1", 10s));
    ASSERT_TRUE(socket.wait_for("WATCHDOG=1", 10s));

    plc.running.store(false);
    // A WATCHDOG=1 or two for ticks counted around the hold, then silence: wait
    // until a whole second passes without one.
    auto quiet_since = std::chrono::steady_clock::now();
    const auto deadline = quiet_since + 30s;
    int after_hold = 0;
    while (std::chrono::steady_clock::now() - quiet_since < 1s) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the watchdog never went quiet";
        const auto message = socket.next(100ms);
        if (message && message->find("WATCHDOG=1") != std::string::npos) {
            ++after_hold;
            quiet_since = std::chrono::steady_clock::now();
        }
    }
    EXPECT_LE(after_hold, 2);  // one increment may still land after the hold

    plc.running.store(true);
    EXPECT_TRUE(socket.wait_for("WATCHDOG=1", 10s));
}

TEST_F(NotifierTest, StatusNamesTheTickAndTheRates) {
    tavorin::SystemdNotifier notifier(plc.probes(false));
    notifier.start();
    plc.running.store(true);
    ASSERT_TRUE(socket.wait_for("READY=1", 10s));
    std::string seen;
    ASSERT_TRUE(socket.wait_for("cycles/s", 10s, &seen));
    EXPECT_NE(seen.find("STATUS=tick "), std::string::npos) << seen;
    EXPECT_NE(seen.find("samples/s"), std::string::npos) << seen;
    EXPECT_EQ(tavorin::status_line(1234, 50, 49.5), "tick 1234, 50.0 cycles/s, 49.5 samples/s");
}

// ---- The stalled cycle ----------------------------------------------------------------------

constexpr int64_t kMs = 1000000;

TavorinMonitorFigures figures(uint64_t count, int64_t last_end_ns) {
    TavorinMonitorFigures f{};
    f.period_ns = 20 * kMs;
    f.started_ns = 1000 * kMs;
    f.cycle.count = count;
    f.tick = static_cast<uint32_t>(count);
    f.last_end_ns = last_end_ns;
    return f;
}

TEST(StallWatch, ReportsOncePerStallAfterTwoPeriodsWithoutACycleEnd) {
    struct Step {
        uint64_t count;
        int64_t last_end_ms;
        int64_t now_ms;
        const char* message;  // null: none
    };
    const Step steps[] = {
        {0, 0, 1040, nullptr},  // no cycle yet, 2 periods since the start: not yet
        {0, 0, 1041, "cycle stalled: no cycle ended for 41 ms since tick 0"},  // never started
        {0, 0, 1500, nullptr},                                                 // same stall
        {7, 1600, 1620, nullptr},  // cycles ended again: a new watch
        {7, 1600, 1645, "cycle stalled: no cycle ended for 45 ms since tick 7"},  // one hangs
        {7, 1600, 9000, nullptr},
    };
    tavorin::StallWatch watch;
    for (const Step& s : steps) {
        const auto m = watch.check(figures(s.count, s.last_end_ms * kMs), s.now_ms * kMs);
        SCOPED_TRACE(s.now_ms);
        if (s.message) {
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(*m, s.message);
        } else {
            EXPECT_FALSE(m.has_value()) << *m;
        }
    }
    EXPECT_TRUE(watch.stalled());
}

TEST_F(NotifierTest, AStalledCycleIsLoggedOnceNamedInTheStatusAndStopsTheWatchdog) {
    // The fake PLC's monitor: cycles end while running, the latest end on the real clock.
    std::atomic<int64_t> last_end{0};
    std::atomic<uint64_t> count{0};
    std::atomic<bool> cycling{true};
    std::atomic<bool> quit{false};
    std::thread cycles([&] {
        while (!quit.load()) {
            if (cycling.load()) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                last_end = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
                ++count;
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t started = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
    std::mutex lock;
    std::vector<std::string> critical;
    tavorin::NotifierProbes probes = plc.probes(false);
    probes.monitor = [&]() -> std::optional<TavorinMonitorFigures> {
        TavorinMonitorFigures f{};
        f.period_ns = 20 * kMs;  // a stall after 40 ms
        f.started_ns = started;
        f.cycle.count = count.load();
        f.tick = static_cast<uint32_t>(f.cycle.count);
        f.last_end_ns = last_end.load();
        return f;
    };
    probes.critical = [&](const std::string& text) {
        std::lock_guard g(lock);
        critical.push_back(text);
    };
    tavorin::SystemdNotifier notifier(std::move(probes));
    notifier.start();
    plc.running.store(true);
    ASSERT_TRUE(socket.wait_for("WATCHDOG=1", 10s));

    cycling.store(false);
    plc.running.store(false);
    std::string seen;
    ASSERT_TRUE(socket.wait_for("STATUS=cycle stalled: no cycle ended for", 10s, &seen)) << seen;
    // No ping from the stall on; the periodic status keeps naming it.
    std::string after;
    ASSERT_TRUE(socket.wait_for("since tick", 10s, &after));
    EXPECT_TRUE(socket.wait_for("STATUS=tick", 10s, &after));
    EXPECT_EQ(after.find("WATCHDOG=1"), std::string::npos) << after;
    {
        std::lock_guard g(lock);
        ASSERT_EQ(critical.size(), 1u);
        EXPECT_EQ(critical[0].rfind("cycle stalled: no cycle ended for ", 0), 0u) << critical[0];
    }
    // Cycles again, then a second stall: a second message.
    cycling.store(true);
    plc.running.store(true);
    EXPECT_TRUE(socket.wait_for("WATCHDOG=1", 10s));
    cycling.store(false);
    EXPECT_TRUE(socket.wait_for("STATUS=cycle stalled", 10s));
    notifier.stopping();
    quit.store(true);
    cycles.join();
    std::lock_guard g(lock);
    EXPECT_EQ(critical.size(), 2u);
}

TEST_F(NotifierTest, WithoutNotifySocketNothingIsSent) {
    unsetenv("NOTIFY_SOCKET");
    tavorin::SystemdNotifier notifier(plc.probes(false));
    EXPECT_FALSE(notifier.active());
    notifier.start();
    plc.running.store(true);
    EXPECT_FALSE(socket.next(300ms).has_value());
    notifier.stopping();
    EXPECT_FALSE(socket.next(100ms).has_value());
}

}  // namespace
