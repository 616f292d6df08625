// PYTHON_GEAR: its period counter on its own (no cycle holds the Python lock, so the inner
// evaluator only latches), then its evaluations through the exchange with a real host thread.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/python_host.h"

using namespace pyhost;

namespace {

// Drives a gear block by calling its body directly and checks on which calls it pulses and
// requests an evaluation. The counter tests use a zeroed gear with no host, so a request is
// visible only as the inner evaluator's PENDING flag. The exchange tests run each call inside a
// cycle with a host thread, so a request can be received, answered and then collected by a later
// call.
struct Calls {
    std::set<int> at_period;
    std::set<int> fire;
};

// Runs `n` enabled calls, numbered from 1, and notes where AT_PERIOD and FIRE were TRUE.
Calls run(PYTHON_GEAR& g, int n) {
    Calls seen;
    for (int i = 1; i <= n; ++i) {
        PYTHON_GEAR_body__(&g);
        if (iec_get(g.AT_PERIOD)) seen.at_period.insert(i);
        if (iec_get(g.FIRE)) seen.fire.insert(i);
    }
    return seen;
}

TEST(PythonGearCounter, PulsesEveryPeriodthCallAndFiresOnlyWhileReqIsTrue) {
    struct Case {
        IEC_UINT period;
        bool req;
        int calls;
        std::set<int> at_period;
        std::set<int> fire;
        // The counter returns to 0 on a match, so ten calls at period 3 match at 3, 6 and 9 and
        // leave 1.
        IEC_UINT count_after;
    };
    const Case cases[] = {
        {1, true, 4, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {3, true, 10, {3, 6, 9}, {3, 6, 9}, 1},
        {3, false, 10, {3, 6, 9}, {}, 1},
        {0, true, 65537, {65536}, {65536}, 1},  // only when the counter wraps
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "PERIOD " << k.period << " REQ " << k.req);
        // A new gear for each case starts the count at 0 and PENDING at FALSE.
        PYTHON_GEAR g{};
        PYTHON_GEAR_init__(&g, 0);
        iec_relaxed_store(g.PERIOD.value, k.period);
        set_bool(g.REQ, k.req);
        Calls seen = run(g, k.calls);
        EXPECT_EQ(seen.at_period, k.at_period);
        EXPECT_EQ(seen.fire, k.fire);
        EXPECT_EQ(iec_get(g.CYCLE_COUNT), k.count_after);
        // With no cycle to hand the request over, PENDING stays set after the first FIRE, so it
        // still shows at the end whether there was one.
        EXPECT_EQ(iec_get(g.INNER_EVAL.PENDING), !k.fire.empty()) << "requests only on FIRE";
    }
}

// The counter is compared for equality with PERIOD, so a value it has already passed is not met
// until it has wrapped.
TEST(PythonGearCounter, APeriodChangedAtOrBelowTheCounterWaitsForTheWrap) {
    PYTHON_GEAR g{};
    PYTHON_GEAR_init__(&g, 0);
    iec_relaxed_store(g.PERIOD.value, IEC_UINT{5});
    set_bool(g.REQ, true);
    run(g, 4);
    ASSERT_EQ(iec_get(g.CYCLE_COUNT), 4);
    iec_relaxed_store(g.PERIOD.value, IEC_UINT{2});
    // From 4 the counter takes 65531 calls to reach 65535, one to wrap to 0 and two to reach 2.
    Calls seen = run(g, 65540);
    EXPECT_EQ(seen.at_period, (std::set<int>{65534, 65536, 65538, 65540}));
}

TEST(PythonGearCounter, ADisabledGearDoesNotCount) {
    PYTHON_GEAR g{};
    PYTHON_GEAR_init__(&g, 0);
    iec_relaxed_store(g.PERIOD.value, IEC_UINT{3});
    set_bool(g.REQ, true);
    run(g, 2);
    set_bool(g.EN, false);
    run(g, 5);
    EXPECT_FALSE(iec_get(g.ENO));
    EXPECT_EQ(iec_get(g.CYCLE_COUNT), 2);
    set_bool(g.EN, true);
    // run() numbers its calls from 1 again: the count kept at 2 reaches 3 on this first enabled
    // call.
    EXPECT_EQ(run(g, 1).fire, std::set<int>{1});
}

TEST(PythonGearCounter, InitSetsRetainedOnEveryCellWhenAsked) {
    PYTHON_GEAR g{};
    // Set before the init, so that the check below can tell adding a flag from overwriting the
    // flags.
    g.DONE.flags = CELL_TRACED;
    PYTHON_GEAR_init__(&g, 1);
    EXPECT_EQ(iec_flags(g.DONE), CELL_TRACED | CELL_RETAINED) << "no flag is cleared";
    EXPECT_EQ(iec_flags(g.FIRE), CELL_RETAINED);
    EXPECT_EQ(iec_flags(g.INNER_EVAL.PENDING), CELL_RETAINED);
    EXPECT_TRUE(iec_get(g.EN));
    EXPECT_TRUE(iec_get(g.INNER_EVAL.ENO));
}

class PythonGearExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        make_python_semaphores();
        ASSERT_EQ(__init_py_ext(0, 0), 0);
        PYTHON_GEAR_init__(&g, 0);
        host.start();
        settle();
    }

    // The join comes after the cleanup and before the semaphores are closed, so the host thread
    // has ended by the time they go.
    void TearDown() override {
        __cleanup_py_ext();
        host.join();
        close_python_semaphores();
    }

    void call() {
        cycle([&] { PYTHON_GEAR_body__(&g); });
    }

    // Declared before the host and so destroyed after it: requests carry the address of this
    // gear's inner evaluator.
    PYTHON_GEAR g{};
    Host host;
};

TEST_F(PythonGearExchange, PeriodThreeRequestsEveryThirdCallAndDoneLastsOneCall) {
    iec_relaxed_store(g.PERIOD.value, IEC_UINT{3});
    set_string(g.SCRIPT, "tick()");
    set_bool(g.REQ, true);
    call();
    call();
    EXPECT_EQ(host.received(), 0u);
    call();  // call 3: FIRE
    EXPECT_EQ(host.next_request().text, "tick()");
    // The request is identified by the inner evaluator, not by the gear around it.
    EXPECT_EQ(host.requests()[0].id, &g.INNER_EVAL);
    host.answer("1");
    settle();
    call();  // call 4: collected
    EXPECT_TRUE(iec_get(g.DONE));
    EXPECT_EQ(get_string(g.REPLY), "1");
    // FIRE was already FALSE in call 4, yet DONE was reported there; it drops one call later,
    // while REPLY keeps its text.
    call();  // call 5: FIRE is FALSE again
    EXPECT_FALSE(iec_get(g.DONE));
    EXPECT_EQ(get_string(g.REPLY), "1");
    call();  // call 6: the next request
    EXPECT_EQ(host.next_request().text, "tick()");
}

// At period 1 every call matches, so FIRE simply follows REQ; without a FALSE in between, the
// evaluator sends no second request.
TEST_F(PythonGearExchange, PeriodOneBehavesAsPythonEval) {
    iec_relaxed_store(g.PERIOD.value, IEC_UINT{1});
    set_string(g.SCRIPT, "x");
    set_bool(g.REQ, true);
    call();
    host.next_request();
    host.answer("y");
    settle();
    for (int i = 0; i < 3; ++i) {
        call();
        EXPECT_TRUE(iec_get(g.DONE)) << "held while REQ stays TRUE";
    }
    EXPECT_EQ(host.received(), 1u);
    set_bool(g.REQ, false);
    call();
    EXPECT_FALSE(iec_get(g.DONE));
    EXPECT_EQ(get_string(g.REPLY), "y");
}

}  // namespace
