// The service's shared waits and writers: a stop cuts a thread's wait short, a wake-up ends a
// descriptor wait for good, a condition set by another thread ends a wait before its deadline,
// and JSON is written on one line whatever bytes a STRING holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/util/fd_wait.h"
#include "host/util/json_text.h"
#include "host/util/stoppable_thread.h"
#include "host/util/wait_until.h"

namespace {

using namespace std::chrono_literals;
using tavorin::FdWait;

// A body that waits an hour between rounds: stop() returns only because the wait is cut
// short (the test's timeout catches a stop that waits the period out).
TEST(StoppableThread, AStopCutsTheBodysWaitShortAndTheThreadCanStartAgain) {
    tavorin::StoppableThread thread;
    std::atomic<int> rounds{0};
    std::atomic<bool> saw_stop{false};
    const auto body = [&](tavorin::StoppableThread& t) {
        do ++rounds;
        while (!t.wait_for(1h));
        saw_stop = t.stop_requested();
    };
    for (int start = 1; start <= 2; ++start) {
        saw_stop = false;
        thread.start(body);
        ASSERT_TRUE(tavorin::wait_until(std::chrono::steady_clock::now() + 60s,
                                        [&] { return rounds.load() == start; }));
        thread.start(body);  // a second start while it runs does nothing
        thread.stop();
        EXPECT_FALSE(thread.running());
        EXPECT_TRUE(saw_stop);
        EXPECT_EQ(rounds.load(), start);
    }
    thread.stop();  // stopping a stopped thread returns at once
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(FdWait, TellsReadableFromWokenFromTimedOut) {
    Pipe pipe;
    FdWait wait("test");
    EXPECT_EQ(wait.wait(pipe.fds[0], 0ms), FdWait::Ready::timeout);
    ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
    EXPECT_EQ(wait.wait(pipe.fds[0], 0ms), FdWait::Ready::readable);
    wait.wake();
    // Woken wins over readable, and stays so: a loop that missed the first wake-up still ends.
    EXPECT_EQ(wait.wait(pipe.fds[0]), FdWait::Ready::woken);
    EXPECT_EQ(wait.wait(pipe.fds[0]), FdWait::Ready::woken);
    EXPECT_EQ(wait.wait(-1), FdWait::Ready::woken);
}

TEST(FdWait, AWakeFromAnotherThreadEndsAWaitWithoutTimeout) {
    Pipe pipe;  // never written
    FdWait wait("test");
    std::atomic<bool> waiting{false};
    std::thread waker([&] {
        tavorin::wait_until(std::chrono::steady_clock::now() + 60s, [&] { return waiting.load(); });
        wait.wake();
    });
    waiting = true;
    EXPECT_EQ(wait.wait(pipe.fds[0]), FdWait::Ready::woken);
    waker.join();
}

TEST(WaitUntil, EndsWhenTheConditionHoldsElseAtTheDeadline) {
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    EXPECT_TRUE(
        tavorin::wait_until(std::chrono::steady_clock::now() + 60s, [&] { return set.load(); }));
    setter.join();
    int looks = 0;
    EXPECT_FALSE(tavorin::wait_until(std::chrono::steady_clock::now(), [&] {
        ++looks;
        return false;
    }));
    EXPECT_GE(looks, 1);  // looked at least once, even with the deadline already past
}

TEST(JsonText, OneLineWithBadBytesReplacedAndMembersInTheirOrder) {
    nlohmann::ordered_json entry = {{"table", "coils"}, {"address", 3}, {"variable", "A\xff"}};
    entry["list"] = {1, "two", nullptr};
    EXPECT_EQ(tavorin::json_text(entry),
              "{\"table\":\"coils\",\"address\":3,\"variable\":\"A\xEF\xBF\xBD\","
              "\"list\":[1,\"two\",null]}");
    EXPECT_EQ(tavorin::json_line(entry),
              "{\"table\": \"coils\", \"address\": 3, \"variable\": \"A\xEF\xBF\xBD\", "
              "\"list\": [1, \"two\", null]}");
    EXPECT_EQ(tavorin::json_line(nlohmann::json::object()), "{}");
    EXPECT_EQ(tavorin::json_line(nlohmann::json(7)), "7");
}

}  // namespace
