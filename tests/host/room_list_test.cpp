// The order a run calls its rooms in, on the normal way, when the PLC does not start, and when
// a room fails on the way up.
#include "host/service/rooms/room_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/errors.h"

namespace tavorin {
namespace {

using Calls = std::vector<std::string>;

// Records the calls a RoomList makes to its rooms and to the PLC in one shared vector, so that a
// test can compare the whole sequence across them. The fixture hands the fake PLC and three fake
// rooms to a list. A test sets a status, a PLC result or a failing hook, drives the list, and
// compares the vector with the sequence it expects. The vector is cleared between phases, so each
// comparison covers the calls since the last clear.
class FakeRoom : public Room {
  public:
    FakeRoom(std::string name, Calls& calls) : name_(std::move(name)), calls_(calls) {}

    // Compared with the bare hook name, such as "start"; left empty, the room never throws.
    std::string fails_in;  // the hook that throws
    int status = 0;
    std::map<std::string, uint64_t> counted;

    const char* name() const override { return name_.c_str(); }
    void bind() override { call("bind"); }
    void before_plc() override { call("before_plc"); }
    void plc_failed() override { call("plc_failed"); }
    void start() override { call("start"); }
    // Written without call(), which is not const, so a banner is recorded but cannot be made to
    // fail.
    void banner(Banner&) const override { calls_.push_back("banner " + name_); }
    void running() override { call("running"); }
    void stop() override { call("stop"); }
    int join() override {
        call("join");
        return status;
    }
    void summary(Summary& summary) const override { summary.add(name_); }
    std::map<std::string, uint64_t> counters() const override { return counted; }

  private:
    void call(const std::string& hook) {
        // Recorded before the throw, so a failing hook still shows up in the expected calls.
        calls_.push_back(hook + " " + name_);
        if (hook == fails_in) throw RuntimeFailure(name_ + " fails in " + hook);
    }

    std::string name_;
    Calls& calls_;
};

class FakePlc : public Plc {
  public:
    explicit FakePlc(Calls& calls) : calls_(calls) {}
    int result = 0;
    std::string said;
    int start_plc(std::string& out) override {
        calls_.push_back("startPLC");
        out = said;
        return result;
    }
    void stop_plc() override { calls_.push_back("stopPLC"); }

  private:
    Calls& calls_;
};

class RoomListTest : public ::testing::Test {
  protected:
    // Declared first because the PLC and the rooms keep references to it; members are destroyed in
    // reverse order, so it outlives them.
    Calls calls;
    FakePlc plc{calls};
    FakeRoom a{"a", calls}, b{"b", calls}, c{"c", calls};
    // Optional so that a test can destroy the list early and see which calls its destructor makes.
    std::optional<RoomList> rooms{std::in_place, plc, std::vector<Room*>{&a, &b, &c}};
    // The calls up to startPLC: bind runs in list order, before_plc from the last room to the
    // first.
    const Calls bound{"bind a",       "bind b",       "bind c",  "before_plc c",
                      "before_plc b", "before_plc a", "startPLC"};
};

Calls concat(Calls first, const Calls& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST_F(RoomListTest, RoomsStartInListOrderAroundThePlcAndStopInReverse) {
    b.status = 1;
    rooms->start();
    EXPECT_EQ(calls, concat(bound, {"start a", "banner a", "start b", "banner b", "start c",
                                    "banner c", "running a", "running b", "running c"}));
    calls.clear();
    EXPECT_EQ(rooms->stop(), 1);  // the worst status of any room
    EXPECT_EQ(calls,
              (Calls{"stop c", "stop b", "stop a", "stopPLC", "join a", "join b", "join c"}));
    calls.clear();
    // A second stop reports 0, not the earlier 1, and calls neither rooms nor PLC.
    EXPECT_EQ(rooms->stop(), 0);
    rooms.reset();
    EXPECT_TRUE(calls.empty()) << "stopped twice";
}

TEST_F(RoomListTest, AFailedStartStopsThePlcAgainAndStartsNoRoom) {
    plc.result = -1;
    plc.said = "no timer\n";
    try {
        rooms->start();
        FAIL() << "a failed startPLC went unnoticed";
    } catch (const RuntimeFailure& e) {
        EXPECT_STREQ(e.what(), "startPLC failed: no timer");
    }
    // stopPLC follows even a failed startPLC, and only then are the rooms told, in list order.
    EXPECT_EQ(calls, concat(bound, {"stopPLC", "plc_failed a", "plc_failed b", "plc_failed c"}));
    calls.clear();
    rooms.reset();
    EXPECT_TRUE(calls.empty());

    // The result is still -1; with no output to quote, the message falls back to a fixed text.
    plc.said.clear();
    RoomList again(plc, {&a});
    try {
        again.start();
        FAIL() << "a failed startPLC went unnoticed";
    } catch (const RuntimeFailure& e) {
        EXPECT_STREQ(e.what(), "startPLC failed (the module gave no reason)");
    }
}

// A room that fails on the way up: what had started stops, the PLC with it once it runs, and
// nothing is started or stopped that had not been.
TEST_F(RoomListTest, ARoomThatFailsOnTheWayUpStopsWhatStartedBeforeIt) {
    // The failing room's hook is the last one on the way up. With b failing in start, a is stopped
    // and joined but b is not; a failure in bind or before_plc leads to no stop, join or stopPLC
    // at all.
    struct Case {
        const char* hook;
        Calls expected;
    } cases[] = {
        {"bind", {"bind a", "bind b"}},
        {"before_plc", {"bind a", "bind b", "bind c", "before_plc c", "before_plc b"}},
        {"start", concat(bound, {"start a", "banner a", "start b", "stop a", "stopPLC", "join a"})},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.hook);
        // Cleared before emplace, which first destroys the list of the round before if there is
        // one.
        calls.clear();
        b.fails_in = one.hook;
        rooms.emplace(plc, std::vector<Room*>{&a, &b, &c});
        EXPECT_THROW(rooms->start(), RuntimeFailure);
        rooms.reset();  // as execute() is left by the exception
        EXPECT_EQ(calls, one.expected);
    }
}

TEST_F(RoomListTest, SummaryAndCountersComeFromEveryRoomInListOrder) {
    b.counted = {{"requests", 3}};
    Summary summary = rooms->summary();
    EXPECT_EQ(summary.parts, (std::vector<std::string>{"a", "b", "c"}));
    const auto counters = rooms->counters();
    ASSERT_EQ(counters.size(), 1u);  // a room without counters is not listed
    EXPECT_EQ(counters.at("b").at("requests"), 3u);
}

}  // namespace
}  // namespace tavorin
