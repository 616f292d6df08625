// The systemd notifier against a test socket: READY=1 once the PLC cycles (and, when anything is
// traced, once the first sample arrived), WATCHDOG=1 only while the tick advances, STOPPING=1 at
// stop, and nothing at all without NOTIFY_SOCKET.
#include "host/ops/systemd_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
