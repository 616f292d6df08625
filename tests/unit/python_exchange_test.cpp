// The Python exchange between bridge blocks on the tick thread (played by the test) and a real
// host thread looping on PythonIterator.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/python_host.h"
#include "tests/support/scratch_dir.h"

using namespace pyhost;

namespace {

class PythonExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        make_python_semaphores();
        ASSERT_EQ(__init_py_ext(0, 0), 0);
        for (PYTHON_EVAL* x : {&a, &b, &c}) PYTHON_EVAL_init__(x, 0);
        PYTHON_POLL_init__(&p, 0);
    }

    void TearDown() override {
        __cleanup_py_ext();
        host.join();
        close_python_semaphores();
    }

    void start_host() {
        host.start();
        settle();
    }

    // Host answers the request it holds; returns once the result is delivered and the host
    // is parked again.
    void answer(std::optional<std::string> result) {
        host.answer(std::move(result));
        settle();
    }

    void request(PyExchangeRecord& block, const std::string& script) {
        set_string(block.SCRIPT, script);
        set_bool(block.REQ, true);
    }

    PYTHON_EVAL a{}, b{}, c{};
    PYTHON_POLL p{};
    Host host;
};

TEST_F(PythonExchange, EvalMakesOneRequestPerEdgeAndHoldsDoneUntilReqFalls) {
    start_host();
    request(a, "1+1");
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_TRUE(outstanding(a));
    Request r = host.next_request();
    EXPECT_EQ(r.id, &a);
    EXPECT_EQ(r.text, "1+1");
    EXPECT_EQ(state(a), EXCH_TAKEN);

    // While the request is outstanding a held REQ and a new edge are both ignored.
    set_string(a.SCRIPT, "2+2");
    cycle([&] { PYTHON_EVAL_body__(&a); });
    set_bool(a.REQ, false);
    cycle([&] { PYTHON_EVAL_body__(&a); });
    set_bool(a.REQ, true);
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_FALSE(iec_get(a.DONE));

    answer("2");
    EXPECT_EQ(state(a), EXCH_ANSWERED);
    for (int i = 0; i < 3; ++i) {
        cycle([&] { PYTHON_EVAL_body__(&a); });
        EXPECT_TRUE(iec_get(a.DONE)) << "call " << i;
        EXPECT_EQ(get_string(a.REPLY), "2");
        EXPECT_EQ(state(a), EXCH_IDLE);
        EXPECT_FALSE(iec_get(a.PENDING));
    }
    EXPECT_EQ(host.received(), 1u);

    set_bool(a.REQ, false);
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_FALSE(iec_get(a.DONE));
    set_bool(a.REQ, true);
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_EQ(host.next_request().text, "2+2");
}

TEST_F(PythonExchange, PollCollectsAndRepostsTheScriptLatchedAfterThePreviousPost) {
    start_host();
    request(p, "a");
    cycle([&] { PYTHON_POLL_body__(&p); });
    EXPECT_EQ(host.next_request().text, "a");

    // The first trigger after the post latches "b"; later SCRIPTs are not latched.
    set_string(p.SCRIPT, "b");
    cycle([&] { PYTHON_POLL_body__(&p); });
    set_string(p.SCRIPT, "c");
    cycle([&] { PYTHON_POLL_body__(&p); });

    answer("A");
    cycle([&] { PYTHON_POLL_body__(&p); });
    EXPECT_TRUE(iec_get(p.DONE));
    EXPECT_EQ(get_string(p.REPLY), "A");
    EXPECT_TRUE(outstanding(p));
    EXPECT_EQ(host.next_request().text, "b");

    // DONE survives a cycle without the lock and falls in the next one that holds it.
    LockPython();
    cycle([&] { PYTHON_POLL_body__(&p); });
    EXPECT_TRUE(iec_get(p.DONE));
    UnLockPython();
    cycle([&] { PYTHON_POLL_body__(&p); });
    EXPECT_FALSE(iec_get(p.DONE));
}

TEST_F(PythonExchange, NullResultGivesAnEmptyReply) {
    start_host();
    set_string(a.REPLY, "old");
    request(a, "print()");
    cycle([&] { PYTHON_EVAL_body__(&a); });
    host.next_request();
    answer(std::nullopt);
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_TRUE(iec_get(a.DONE));
    EXPECT_EQ(iec_get(a.REPLY).len, 0);
}

TEST_F(PythonExchange, TextsAreCutTo126CharactersAndTheFlagsByteIsNeverWritten) {
    start_host();
    struct Case {
        size_t result_len;
        size_t reply_len;
    };
    const Case cases[] = {{125, 125}, {126, 126}, {127, 126}, {400, 126}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.result_len);
        // A full-length request reaches the host whole and terminated.
        std::string script(STR_MAX_LEN, static_cast<char>('a' + round++));
        request(a, script);
        cycle([&] { PYTHON_EVAL_body__(&a); });
        EXPECT_EQ(host.next_request().text, script);
        EXPECT_EQ(iec_flags(a.EXCH_TEXT), 0);

        std::string result(k.result_len, 'x');
        answer(result);
        cycle([&] { PYTHON_EVAL_body__(&a); });
        EXPECT_EQ(get_string(a.REPLY), result.substr(0, k.reply_len));
        EXPECT_EQ(iec_flags(a.EXCH_TEXT), 0);
        EXPECT_EQ(iec_flags(a.REPLY), 0);
        set_bool(a.REQ, false);
        cycle([&] { PYTHON_EVAL_body__(&a); });
    }
}

TEST_F(PythonExchange, ALengthByteAbove126CountsAs126) {
    start_host();
    std::string script(STR_MAX_LEN, 's');
    force(a.SCRIPT, make_string(script, 200));
    set_bool(a.REQ, true);
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_EQ(host.next_request().text, script);
    EXPECT_EQ(iec_get(a.EXCH_TEXT).len, STR_MAX_LEN);
    EXPECT_EQ(iec_flags(a.EXCH_TEXT), 0);
}

TEST_F(PythonExchange, ForcedExchTextIsPostedAndKeepsItsLengthOnDelivery) {
    start_host();
    struct Case {
        int forced_len;
        const char* result;
        std::string reply;
    };
    const Case cases[] = {
        {5, "ab", std::string("ab\0\0\0", 5)},  // shorter: the rest of the length is NUL
        {5, "abcdefgh", "abcde"},               // longer: cut to the forced length
        {200, "xyz", "xyz" + std::string(STR_MAX_LEN - 3, '\0')},  // length above 126
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.forced_len);
        PYTHON_EVAL_init__(&a, 0);
        a.EXCH_TEXT.flags = 0;
        force(a.EXCH_TEXT, make_string("hello", k.forced_len));
        request(a, "ignored");
        cycle([&] { PYTHON_EVAL_body__(&a); });
        std::string sent = host.next_request().text;
        EXPECT_EQ(sent.substr(0, 5), "hello") << "the forced text goes out instead";
        answer(k.result);
        EXPECT_EQ(iec_get(a.EXCH_TEXT).len, static_cast<uint8_t>(k.forced_len));
        cycle([&] { PYTHON_EVAL_body__(&a); });
        EXPECT_TRUE(iec_get(a.DONE));
        EXPECT_EQ(get_string(a.REPLY), k.reply);
        set_bool(a.REQ, false);
        cycle([&] { PYTHON_EVAL_body__(&a); });
    }
}

TEST_F(PythonExchange, ACycleWithoutTheLockLatchesButNeitherPostsNorCollects) {
    start_host();
    LockPython();  // what the host holds for a moment inside PythonIterator
    request(a, "late");
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_EQ(state(a), EXCH_IDLE);
    EXPECT_TRUE(iec_get(a.PENDING));
    UnLockPython();

    set_bool(a.REQ, false);  // the latched edge is not forgotten
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_EQ(host.next_request().text, "late");

    answer("done");
    LockPython();
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_EQ(state(a), EXCH_ANSWERED);
    EXPECT_FALSE(iec_get(a.DONE));
    UnLockPython();
    set_bool(a.REQ, true);
    cycle([&] { PYTHON_EVAL_body__(&a); });
    EXPECT_TRUE(iec_get(a.DONE));
    EXPECT_EQ(get_string(a.REPLY), "done");
}

// Blocks that find the slot busy get it in the order they found it busy, whatever their
// order of calls in the cycle.
TEST_F(PythonExchange, BlocksWaitingForTheSlotPostInTheOrderTheyFoundItBusy) {
    start_host();
    auto all = [&] {
        PYTHON_EVAL_body__(&c);
        PYTHON_EVAL_body__(&b);
        PYTHON_EVAL_body__(&a);
    };
    request(a, "A");
    cycle(all);
    EXPECT_EQ(host.next_request().text, "A");
    request(b, "B");
    cycle(all);
    request(c, "C");
    cycle(all);
    EXPECT_EQ(state(b), EXCH_IDLE);
    EXPECT_EQ(state(c), EXCH_IDLE);

    answer("a");
    cycle(all);  // c comes first but b waited longer
    EXPECT_EQ(state(c), EXCH_IDLE);
    EXPECT_TRUE(outstanding(b));
    EXPECT_EQ(host.next_request().text, "B");
    answer("b");
    cycle(all);
    EXPECT_EQ(host.next_request().text, "C");
    answer("c");
    cycle(all);
    for (PYTHON_EVAL* x : {&a, &b, &c}) EXPECT_TRUE(iec_get(x->DONE));
    EXPECT_EQ(get_string(a.REPLY), "a");
    EXPECT_EQ(get_string(b.REPLY), "b");
    EXPECT_EQ(get_string(c.REPLY), "c");
}

TEST_F(PythonExchange, APollThatRepostsInTheSameCallWaitsBehindTheBlocksAlreadyWaiting) {
    start_host();
    auto all = [&] {
        PYTHON_POLL_body__(&p);
        PYTHON_EVAL_body__(&a);
    };
    request(p, "P");
    cycle(all);
    EXPECT_EQ(host.next_request().text, "P");
    request(a, "A");
    cycle(all);
    answer("p");
    cycle(all);
    EXPECT_TRUE(iec_get(p.DONE));
    EXPECT_TRUE(iec_get(p.PENDING)) << "latched, waiting its turn";
    EXPECT_EQ(host.next_request().text, "A");
    answer("a");
    cycle(all);
    EXPECT_EQ(host.next_request().text, "P");
    EXPECT_TRUE(iec_get(a.DONE));
}

TEST_F(PythonExchange, AWaitingBlockThatIsNoLongerCalledDoesNotHoldTheOthersUp) {
    start_host();
    bool b_enabled = true;
    auto all = [&] {
        PYTHON_EVAL_body__(&a);
        if (b_enabled) PYTHON_EVAL_body__(&b);
        PYTHON_EVAL_body__(&c);
    };
    request(a, "A");
    cycle(all);
    host.next_request();
    request(b, "B");
    cycle(all);
    request(c, "C");
    cycle(all);

    b_enabled = false;  // b leaves the program's path while waiting
    answer("a");
    cycle(all);  // the slot stays free: b, not called, loses its place
    cycle(all);
    EXPECT_EQ(host.next_request().text, "C");
    EXPECT_EQ(state(b), EXCH_IDLE);
    EXPECT_TRUE(iec_get(b.PENDING));

    b_enabled = true;  // back again, its request still latched: served after c
    answer("c");
    cycle(all);
    EXPECT_EQ(host.next_request().text, "B");
    answer("b");
    cycle(all);
    EXPECT_EQ(get_string(b.REPLY), "b");
}

// A block called only every other cycle waits behind one that is called every cycle and
// re-posts as soon as its answer is in: the slot is free only in the cycles the first one
// misses, and it still gets its turn.
TEST_F(PythonExchange, ABlockCalledEveryOtherCycleIsServedBetweenThePollsOfABusyBlock) {
    start_host();
    request(p, "P");
    request(a, "A");
    for (int n = 0; n < 40 && !iec_get(a.DONE); ++n) {
        cycle([&] {
            PYTHON_POLL_body__(&p);
            if (n % 2 == 1) PYTHON_EVAL_body__(&a);
        });
        // The host answers every request before the next cycle. It may have taken the request
        // already (EXCH_TAKEN) by the time the test looks.
        if (outstanding(p) || outstanding(a)) answer("r:" + host.next_request().text);
    }
    EXPECT_TRUE(iec_get(a.DONE));
    EXPECT_EQ(get_string(a.REPLY), "r:A");
}

// A call in a cycle that finds the lock held by the host is a call all the same: the waiting
// block keeps its place for its calling gap from there.
TEST_F(PythonExchange, AWaitingBlockCalledInACycleWithoutTheLockKeepsItsPlace) {
    start_host();
    request(p, "P");
    request(a, "A");
    auto both = [&] {
        PYTHON_POLL_body__(&p);
        PYTHON_EVAL_body__(&a);
    };
    auto poll_only = [&] { PYTHON_POLL_body__(&p); };
    cycle(poll_only);
    EXPECT_EQ(host.next_request().text, "P");
    cycle(both);  // a waits behind p
    cycle(poll_only);
    cycle(both);  // a's calling gap is now two cycles
    answer("p");
    cycle(poll_only);  // p collects and queues behind a; the slot stays free
    LockPython();
    cycle(both);
    UnLockPython();
    cycle(poll_only);  // one free cycle without a call since a's latest call: within its gap
    cycle(both);
    EXPECT_EQ(host.next_request().text, "A");
}

TEST_F(PythonExchange, ADisabledBlockKeepsItsExchangeAndCollectsWhenEnabledAgain) {
    start_host();
    request(p, "P");
    cycle([&] { PYTHON_POLL_body__(&p); });
    host.next_request();
    set_bool(p.EN, false);
    cycle([&] { PYTHON_POLL_body__(&p); });
    EXPECT_FALSE(iec_get(p.ENO));
    answer("r");
    cycle([&] { PYTHON_POLL_body__(&p); });
    EXPECT_EQ(state(p), EXCH_ANSWERED);

    set_bool(p.EN, true);
    set_bool(p.REQ, false);
    cycle([&] { PYTHON_POLL_body__(&p); });
    EXPECT_TRUE(iec_get(p.ENO));
    EXPECT_TRUE(iec_get(p.DONE));
    EXPECT_EQ(get_string(p.REPLY), "r");
}

TEST_F(PythonExchange, CleanupReleasesABlockedHostAndLaterCallsReturnNullAtOnce) {
    start_host();
    __cleanup_py_ext();
    ASSERT_TRUE(eventually([&] { return host.ended(); }));
    void* id = &id;
    EXPECT_EQ(PythonIterator("late", &id), nullptr);
    EXPECT_EQ(id, &id) << "nothing stored";
    // The lock was not taken.
    EXPECT_EQ(TryLockPython(), 1);
    UnLockPython();
}

TEST_F(PythonExchange, AFailedWakeUpWaitReturnsNull) {
    start_host();
    tv_platform->sem_close(python_wait_sem);
    ASSERT_TRUE(eventually([&] { return host.ended(); }));
}

TEST_F(PythonExchange, AResultPassedBeforeAnyRequestIsIgnored) {
    // The host's first call with a stray result, then a request.
    std::atomic<const char*> text{nullptr};
    void* id = nullptr;
    std::thread first([&] { text = PythonIterator("stray", &id); });
    ASSERT_TRUE(tvt_sem_wait_for_waiters(python_wait_sem, 1));
    request(a, "q");
    cycle([&] { PYTHON_EVAL_body__(&a); });
    first.join();
    ASSERT_NE(text.load(), nullptr);
    EXPECT_STREQ(text.load(), "q");
    EXPECT_EQ(id, &a);
    EXPECT_EQ(state(a), EXCH_TAKEN);
}

// Through the frame: startPLC creates the semaphores and runs __init_py_ext, stopPLC runs the
// bridge's clean-up after the last cycle.
TEST(PythonExchangeAtStop, AHostBlockedInPythonIteratorReturnsNullAtStop) {
    ScratchDir scratch("python");
    ASSERT_TRUE(scratch.ok());
    tvt_install();
    ASSERT_EQ(startPLC(0, 0), 0);
    {
        Host host;
        host.start();
        settle();
        ASSERT_TRUE(tvt_timer_fire_and_wait());  // a cycle comes and goes, nothing posted
        EXPECT_FALSE(host.ended());
        stopPLC();
        EXPECT_TRUE(eventually([&] { return host.ended(); }));
        EXPECT_EQ(host.received(), 0u);
    }
    void* id = nullptr;
    EXPECT_EQ(PythonIterator(nullptr, &id), nullptr);
}

// "<kind><k>:<n>", built by appending: GCC 12 reports a false -Wrestrict inside
// operator+(const char*, std::string&&) with a one-character literal at -O3 (GCC bug 105329).
std::string script_name(char kind, int k, int n) {
    std::string name(1, kind);
    name += std::to_string(k);
    name += ':';
    name += std::to_string(n);
    return name;
}

// Many blocks, thousands of requests, the host answering as fast as it can while the test
// cycles as fast as it can: every request reaches the host once and every answer comes back
// to the block that asked.
TEST_F(PythonExchange, StressEveryRequestIsAnsweredOnceAndNoBlockStarves) {
    Host fast([](const Request& r) { return std::optional<std::string>("r:" + r.text); });
    fast.start();

    constexpr int kEvalRounds = 1000;
    PYTHON_EVAL* evals[] = {&a, &b};
    PYTHON_POLL* polls[] = {&p, &c};  // c runs in poll mode here
    int eval_done[2] = {0, 0};
    int poll_done[2] = {0, 0};
    int poll_last[2] = {-1, -1};
    int poll_next[2] = {0, 0};
    bool eval_rearm[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
        request(*evals[k], script_name('e', k, 0));
        set_bool(polls[k]->REQ, true);
    }

    auto body = [&](bool draining) {
        for (int k = 0; k < 2; ++k) {
            // Each round: REQ up with a fresh script until DONE, then one call with REQ down.
            PYTHON_EVAL& e = *evals[k];
            PYTHON_EVAL_body__(&e);
            if (eval_rearm[k]) {
                eval_rearm[k] = false;
                if (eval_done[k] < kEvalRounds) request(e, script_name('e', k, eval_done[k]));
            } else if (iec_get(e.DONE) && iec_get(e.REQ)) {
                ASSERT_EQ(get_string(e.REPLY), "r:" + script_name('e', k, eval_done[k]));
                ++eval_done[k];
                set_bool(e.REQ, false);
                eval_rearm[k] = true;
            }

            PYTHON_POLL& q = *polls[k];
            if (!draining) set_string(q.SCRIPT, script_name('p', k, poll_next[k]++));
            PYTHON_POLL_body__(&q);
            if (iec_get(q.DONE)) {
                // DONE stays up in calls without the lock: count each reply once.
                std::string reply = get_string(q.REPLY);
                std::string prefix = "r:p" + std::to_string(k) + ":";
                ASSERT_EQ(reply.rfind(prefix, 0), 0u) << reply;
                int n = std::stoi(reply.substr(prefix.size()));
                if (n != poll_last[k]) {
                    ASSERT_GT(n, poll_last[k]) << "answers come back in order, none twice";
                    poll_last[k] = n;
                    ++poll_done[k];
                }
            }
        }
    };

    // A real tick leaves the host 20 ms between cycles; a short gap is enough for it to get
    // the lock now and then.
    auto gap = [] { std::this_thread::sleep_for(std::chrono::microseconds(20)); };
    auto until = Clock::now() + std::chrono::seconds(120);
    while ((eval_done[0] < kEvalRounds || eval_done[1] < kEvalRounds) && Clock::now() < until &&
           !HasFatalFailure()) {
        cycle([&] { body(false); });
        gap();
    }
    ASSERT_EQ(eval_done[0], kEvalRounds);
    ASSERT_EQ(eval_done[1], kEvalRounds);

    // Drain: stop polling and run until nothing is outstanding.
    for (PYTHON_POLL* q : polls) set_bool(q->REQ, false);
    auto idle = [&] {
        for (PyExchangeRecord* x : {&a, &b, &c, &p})
            if (state(*x) != EXCH_IDLE || iec_get(x->PENDING)) return false;
        return true;
    };
    until = Clock::now() + std::chrono::seconds(20);
    while (!idle() && Clock::now() < until && !HasFatalFailure()) {
        cycle([&] { body(true); });
        gap();
    }
    ASSERT_TRUE(idle());

    // Every request the host saw was collected by its block, exactly once.
    std::map<void*, int> seen;
    for (const Request& r : fast.requests()) ++seen[r.id];
    EXPECT_EQ(seen[&a], kEvalRounds);
    EXPECT_EQ(seen[&b], kEvalRounds);
    EXPECT_EQ(seen[&p], poll_done[0]);
    EXPECT_EQ(seen[&c], poll_done[1]);
    RecordProperty("requests", static_cast<int>(fast.requests().size()));
    EXPECT_GT(poll_done[0], kEvalRounds / 4) << "first come, first served";
    EXPECT_GT(poll_done[1], kEvalRounds / 4);
    __cleanup_py_ext();
    fast.join();
}

}  // namespace
