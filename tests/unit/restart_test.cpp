// Stop and an immediate new start while host threads are inside the module's blocking calls
// (platform test double: one cycle per fired expiry). A call that began in a run, or was woken
// from it, belongs to that run: it returns as the stop documents, and nothing it does later
// reaches the next run, whatever that run does in the meantime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "debugger/plc_debugger.h"
#include "platform/test/test_platform.h"
#include "python_bridge/py_ext.h"
#include "runtime/plc_frame.h"
#include "tests/support/eventually.h"
#include "tests/support/plc_test.h"

namespace {

// One host call on a thread of its own; the test waits for its return. The thread starts last,
// after the members it writes.
class HostCall {
  public:
    explicit HostCall(std::function<bool()> call)
        : thread_([this, call = std::move(call)] {
              ok_ = call();
              returned_ = true;
          }) {}
    ~HostCall() {
        if (thread_.joinable()) thread_.join();
    }
    // True once the call has returned with the result its contract gives.
    bool returned_as_documented() {
        if (!eventually([&] { return returned_.load(); })) return false;
        thread_.join();
        return ok_;
    }

  private:
    std::atomic<bool> returned_{false};
    bool ok_ = false;
    std::thread thread_;
};

class PlcRestart : public PlcTest {
  protected:
    void SetUp() override {
        PlcTest::SetUp();
        ASSERT_EQ(start(), 0);
        suspendDebug(1);  // no samples unless a test asks for them (the flag outlives a test)
    }
    void TearDown() override {
        // The stop also releases a call a failed test left inside the module, before the
        // calls' threads are joined.
        stop_if_started();
        calls_.clear();
        PlcTest::TearDown();
    }
    void restart() {
        stop();
        ASSERT_EQ(start(), 0);
    }

    std::vector<std::unique_ptr<HostCall>> calls_;
};

// A blocking call of the host, how to park a thread in it, and what it returns at stop.
struct ParkedCall {
    const char* name;
    // Run on the test's thread first: makes the call block (e.g. by holding the lock it needs).
    void (*hold)();
    // The call; true when it returned what its contract gives for a stop.
    bool (*call)();
    // Where the parked thread waits, and how many threads wait there once it is parked.
    TvSem** sem;
};

const ParkedCall kParkedCalls[] = {
    {"PythonIteratorWaitingForARequest", [] {},
     [] {
         void* id = nullptr;
         return PythonIterator(nullptr, &id) == nullptr;
     },
     &python_wait_sem},
    // The test holds the lock, as another host thread might, so that the call waits for it;
    // that hold ends with the stop, so the test never gives it back.
    {"PythonIteratorWaitingForTheLock", [] { LockPython(); },
     [] {
         void* id = nullptr;
         return PythonIterator("result", &id) == nullptr;
     },
     &python_sem},
    {"LockPython", [] { LockPython(); },
     [] {
         LockPython();
         return true;
     },
     &python_sem},
    // Woken by the stop's post or failed by the close: either way it returns.
    {"WaitPythonCommands", [] {},
     [] {
         WaitPythonCommands();
         return true;
     },
     &python_wait_sem},
    {"GetDebugData", [] {},
     [] {
         uint32_t tick = 0, size = 99;
         uint8_t* buffer = nullptr;
         return GetDebugData(&tick, &size, &buffer) == 0 && size == 0;
     },
     &debug_wait_sem},
    {"SuspendDebug", [] { suspendDebug(0); }, [] { return suspendDebug(0) == 0; }, &debug_sem},
};

class RestartWithAParkedCall : public PlcRestart,
                               public ::testing::WithParamInterface<ParkedCall> {};

// Each round parks a thread in the call, stops and starts again at once, and runs two cycles
// of the new run, which must not be disturbed by the old call.
TEST_P(RestartWithAParkedCall, TheCallReturnsAtStopAndTheNextRunRunsOn) {
    const ParkedCall& k = GetParam();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        k.hold();
        // Owned by the fixture: a call that never returns is released by the stop in TearDown
        // before its thread is joined.
        HostCall* parked = calls_.emplace_back(std::make_unique<HostCall>(k.call)).get();
        ASSERT_TRUE(tvt_sem_wait_for_waiters(*k.sem, 1));
        restart();
        ASSERT_TRUE(parked->returned_as_documented());
        cycle();
        cycle();
        EXPECT_EQ(tvt_sem_waiting(*k.sem), 0) << "nothing of the old run waits in the new one";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, RestartWithAParkedCall, ::testing::ValuesIn(kParkedCalls),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A reader woken at stop frees its sample late, after the next run's first cycle: the first
// sample that run packs (at once after a stop sample, after the free when the reader holds the
// last cycle's) stays with the reader that fetches it.
TEST_F(PlcRestart, ALateFreeFromAReaderWokenAtStopLeavesTheNextRunsSampleToItsReader) {
    suspendDebug(0);
    RegisterDebugVariable(0, nullptr);
    resumeDebug();
    uint32_t tick = 0, size = 99;
    uint8_t* buffer = nullptr;
    // The reader gets the last cycle's sample or, if none was packed, the stop's empty one.
    HostCall* reader = calls_
                           .emplace_back(std::make_unique<HostCall>(
                               [&] { return GetDebugData(&tick, &size, &buffer) == 0; }))
                           .get();
    ASSERT_TRUE(tvt_sem_wait_for_waiters(debug_wait_sem, 1));
    restart();
    ASSERT_TRUE(reader->returned_as_documented());

    const bool holds = size != 0;  // the last cycle's sample, which the new run leaves alone
    cycle();
    uint32_t first = plc_tick();
    EXPECT_EQ(FreeDebugData(), 0) << "the old run's reader had nothing of this run";
    if (holds) {
        cycle();
        first = plc_tick();
    }
    cycle();
    ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
    EXPECT_EQ(tick, first) << "the first sample was not replaced while it waited for its reader";
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(FreeDebugData(), 1);
}

// A reader that took a sample stalls in FreeDebugData, after its check of the run and before
// its exchange, across a whole stop, start and first cycle of the next run: its free must not
// release that run's first sample.
TEST_F(PlcRestart, AFreeStalledAcrossAStopStartAndFirstCycleLeavesTheNextRunsSample) {
    suspendDebug(0);
    RegisterDebugVariable(0, nullptr);
    resumeDebug();
    cycle();
    uint32_t tick = 0, size = 99;
    uint8_t* buffer = nullptr;
    ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
    ASSERT_EQ(size, 1u);
    static auto* self = this;
    static uint32_t first = 0;
    static bool stalled = false;
    debug_free_hook = [] {
        debug_free_hook = nullptr;
        self->restart();
        self->cycle();
        first = plc_tick();
        stalled = true;
    };
    EXPECT_EQ(FreeDebugData(), 0) << "the stalled free belongs to the run that ended";
    ASSERT_TRUE(stalled);
    cycle();  // a released buffer would take this cycle's sample over the first one
    ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
    EXPECT_EQ(tick, first) << "the first sample stayed until its reader freed it";
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(FreeDebugData(), 1);
}

// Before the first start the bridge is not set up: a call returns null without touching the
// bridge's state, which the start is about to initialise.
using PythonIteratorBeforeStart = PlcTest;

TEST_F(PythonIteratorBeforeStart, ReturnsNullAndLeavesTheBridgeToTheStart) {
    std::atomic<bool> started{false};
    std::atomic<int> non_null{0};
    std::thread early([&] {
        while (!started.load()) {
            void* id = nullptr;
            if (PythonIterator(nullptr, &id) != nullptr) ++non_null;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(start(), 0);
    started = true;
    stop();  // releases a call that began once the run was up
    early.join();
    EXPECT_EQ(non_null.load(), 0);
}

// Many restarts while a debug reader and a Python thread loop as a host runs them, each
// starting its next call at once, whatever the previous one returned: every sample a reader
// receives is complete and consistent, under ThreadSanitizer no access of an old call meets
// the new run's.
TEST_F(PlcRestart, HostLoopsRunningThroughRestartsSeeOnlyWholeSamples) {
    suspendDebug(0);
    for (int index : {0, 4, 8}) RegisterDebugVariable(index, nullptr);  // 1 + 2 + 1 bytes
    resumeDebug();
    std::atomic<bool> done{false};
    std::atomic<int> bad_samples{0}, samples{0};
    std::thread reader([&] {
        while (!done.load()) {
            uint32_t tick = 0, size = 0;
            uint8_t* buffer = nullptr;
            if (GetDebugData(&tick, &size, &buffer) != 0) continue;  // between two runs
            uint8_t copy[8] = {};
            if (size != 0 && size != 4) ++bad_samples;
            for (uint32_t i = 0; i < size && i < sizeof copy; ++i) copy[i] = buffer[i];
            ++samples;
            FreeDebugData();
        }
    });
    std::thread python([&] {
        while (!done.load()) {
            void* id = nullptr;
            PythonIterator(nullptr, &id);
        }
    });
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i) cycle();
        restart();
        if (HasFatalFailure()) break;  // the loops below must still be ended and joined
    }
    done = true;
    stop();
    reader.join();
    python.join();
    EXPECT_EQ(bad_samples.load(), 0);
    EXPECT_GT(samples.load(), 0);
}

}  // namespace
