// One client's live stream against a hub the test publishes into and a clock it moves: the
// hello first, then only the latest sample when the client polls (a slow client skips, and
// the hub never waits for it), paced to the asked rate, only the asked variables, the forces
// when they change, and the end when the service stops or the PLC does. The module is loaded
// for its registrations only; the PLC never starts.
#include "host/web/event_stream.h"

// GCC 12 with the sanitizers takes the string alternative of a std::variant assigned an integer
// for uninitialised (a false -Wmaybe-uninitialized in libstdc++'s variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/log/log_reader.h"
#include "host/module/catalog.h"
#include "host/module/installation.h"
#include "host/module/module.h"

namespace tavorin {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Event {
    std::string name;
    json data;
};

// The events of one poll's text; comment lines (": idle") and retry: lines are skipped.
std::vector<Event> events_of(const std::string& text) {
    std::vector<Event> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\n\n", pos);
        const std::string block = text.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? text.size() : end + 2;
        Event e;
        std::size_t line_start = 0;
        while (line_start < block.size()) {
            const std::size_t line_end = std::min(block.find('\n', line_start), block.size());
            const std::string line = block.substr(line_start, line_end - line_start);
            if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) e.data = json::parse(line.substr(6));
            line_start = line_end + 1;
        }
        if (!e.name.empty()) out.push_back(e);
    }
    return out;
}

class EventStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("TAVORIN_LIB");
        ASSERT_NE(path, nullptr) << "TAVORIN_LIB is not set";
        module.emplace(path);
        catalog.emplace(Catalog::load(description_path(path)));
        session.emplace(*module, *catalog, hub);
        log.emplace(*module, false);
        service.emplace(ServiceView{*catalog, *session, hub, *log, "id", 20000000, {}});
        events.emplace(*catalog);
        out_a = catalog->resolve("OUT_A").index;
        level = catalog->resolve("LEVEL_IN").index;
        elapsed = catalog->resolve("TOF2.ET").index;
    }

    std::unique_ptr<EventStream> stream(std::vector<int> indices, int hz = 10,
                                        bool iec_text = false) {
        auto slot = slots.try_take();
        return std::make_unique<EventStream>(*service, *events, std::move(indices), hz, iec_text,
                                             stopping, std::move(*slot), "s1");
    }

    // A sample with OUT_A, LEVEL_IN and TOF2.ET traced.
    void publish(uint64_t seq) {
        publish(DecodedSample::of(seq, static_cast<uint32_t>(seq),
                                  {{out_a, Value{seq % 2 == 1}},
                                   {level, Value{static_cast<int64_t>(seq)}},
                                   {elapsed, Value{IecTime{0, 50000000}}}}));
    }
    // With the session's forces, as the session's reader publishes it.
    void publish(DecodedSample s) {
        auto forced = std::make_shared<ForcedValues>();
        const auto states = session->states();
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (states[i].forced)
                forced->values.emplace_back(static_cast<int>(i), *states[i].forced_value);
        }
        s.forced = std::move(forced);
        hub.publish(std::move(s));
    }

    // The events of one poll at `now`; `over` as the poll left it.
    std::vector<Event> poll(EventStream& s, Clock::time_point now, bool* over = nullptr) {
        bool ended = false;
        const std::string text = s.poll(now, ended);
        if (over) *over = ended;
        return events_of(text);
    }

    SampleHub hub{16};
    std::optional<Module> module;
    std::optional<Catalog> catalog;
    std::optional<DebugSession> session;
    std::optional<LogReader> log;
    std::optional<ServiceView> service;
    std::optional<SampleEvents> events;
    StreamSlots slots{100};
    std::atomic<bool> stopping{false};
    int out_a = 0, level = 0, elapsed = 0;
    const Clock::time_point t0 = Clock::now();
};

TEST_F(EventStreamTest, ASlowClientGetsTheHelloThenOnlyTheLatestSampleAtEachPoll) {
    for (uint64_t seq = 1; seq <= 5; ++seq) publish(seq);
    auto s = stream({out_a, level});
    const auto hello = poll(*s, t0);
    ASSERT_GE(hello.size(), 1u);
    EXPECT_EQ(hello[0].name, "hello");
    EXPECT_EQ(hello[0].data["vars"],
              json::array({catalog->at(out_a).path, catalog->at(level).path}));
    EXPECT_EQ(hello[0].data["hz"], 10.0);

    auto got = poll(*s, t0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "sample");
    EXPECT_EQ(got[0].data["seq"], 5) << "samples 1 to 4 are skipped, not queued";
    EXPECT_EQ(got[0].data["values"],
              (json{{catalog->at(out_a).path, true}, {catalog->at(level).path, 5}}));

    EXPECT_TRUE(poll(*s, t0 + milliseconds(100)).empty()) << "nothing new: nothing sent";
    for (uint64_t seq = 6; seq <= 40; ++seq) publish(seq);  // beyond what the hub keeps
    got = poll(*s, t0 + milliseconds(100));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data["seq"], 40);
}

TEST_F(EventStreamTest, SamplesArePacedToTheAskedRate) {
    auto s = stream({level}, 10);  // one event per 100 ms
    poll(*s, t0);                  // hello
    publish(1);
    ASSERT_EQ(poll(*s, t0).size(), 1u);
    publish(2);
    EXPECT_TRUE(poll(*s, t0 + milliseconds(60)).empty()) << "before its time";
    const auto due = poll(*s, t0 + milliseconds(100));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].data["seq"], 2);
    // A stream far behind its schedule starts a new one instead of bursting to catch up.
    publish(3);
    ASSERT_EQ(poll(*s, t0 + milliseconds(5000)).size(), 1u);
    publish(4);
    EXPECT_TRUE(poll(*s, t0 + milliseconds(5050)).empty());
    EXPECT_EQ(poll(*s, t0 + milliseconds(5100)).size(), 1u);
}

TEST_F(EventStreamTest, ValuesAreJsonOrIecTextAndAnUntracedVariableIsNull) {
    publish(1);
    DecodedSample partial = DecodedSample::of(2, 2, {{level, Value{int64_t{7}}}});
    auto json_stream = stream({level, elapsed});
    auto text_stream = stream({level, elapsed}, 10, true);
    poll(*json_stream, t0);
    poll(*text_stream, t0);
    const auto as_json = poll(*json_stream, t0);
    const auto as_text = poll(*text_stream, t0);
    ASSERT_EQ(as_json.size(), 1u);
    ASSERT_EQ(as_text.size(), 1u);
    EXPECT_EQ(as_json[0].data["values"][catalog->at(level).path], 1);  // a number
    EXPECT_EQ(as_json[0].data["values"][catalog->at(elapsed).path], "T#50ms");
    EXPECT_EQ(as_text[0].data["values"][catalog->at(elapsed).path], "T#50ms");
    EXPECT_EQ(as_text[0].data["values"][catalog->at(level).path], "1");

    publish(std::move(partial));
    const auto untraced = poll(*json_stream, t0 + milliseconds(100));
    ASSERT_EQ(untraced.size(), 1u);
    EXPECT_EQ(untraced[0].data["values"][catalog->at(level).path], 7);
    EXPECT_TRUE(untraced[0].data["values"][catalog->at(elapsed).path].is_null());
}

TEST_F(EventStreamTest, TheForcesOfTheStreamedVariablesComeWithTheHelloAndOnlyAgainWhenTheyChange) {
    session->prime({{level, Value{int64_t{95}}}});
    auto with = stream({out_a, level});
    auto without = stream({out_a});
    const auto hello = poll(*with, t0);
    ASSERT_EQ(hello.size(), 2u);
    EXPECT_EQ(hello[1].name, "forced");
    EXPECT_EQ(hello[1].data, (json{{catalog->at(level).path, "95"}}));
    const auto other = poll(*without, t0);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1].data, json::object());
    publish(1);
    const auto next = poll(*with, t0);
    ASSERT_EQ(next.size(), 1u) << "the forces did not change";
    EXPECT_EQ(next[0].name, "sample");
}

TEST_F(EventStreamTest, TheStreamEndsWhenTheServiceStopsOrThePlcStoppedAndIdlesMeanwhile) {
    auto s = stream({level});
    poll(*s, t0);
    bool over = false;
    EXPECT_EQ(s->poll(t0 + milliseconds(4900), over), "");
    EXPECT_EQ(s->poll(t0 + milliseconds(5000), over), ": idle\n\n");
    EXPECT_FALSE(over);

    // The PLC stopped: the last sample still goes out, then the end.
    publish(1);
    hub.close();
    auto got = poll(*s, t0 + milliseconds(5100), &over);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "sample");
    EXPECT_FALSE(over);
    got = poll(*s, t0 + milliseconds(5200), &over);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "end");
    EXPECT_EQ(got[0].data["reason"], "the PLC stopped");
    EXPECT_TRUE(over);
    EXPECT_TRUE(poll(*s, t0 + milliseconds(5300), &over).empty());
    EXPECT_TRUE(over);

    // A stopping server ends a stream at its next poll, whatever is due.
    auto other = stream({level});
    stopping = true;
    got = poll(*other, t0, &over);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "end");
    EXPECT_EQ(got[0].data["reason"], "the service is stopping");
    EXPECT_TRUE(over);
}

TEST_F(EventStreamTest, StreamsThatDoNotReadHoldNothingBack) {
    constexpr uint64_t kSamples = 20000;
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 8; ++i) streams.push_back(i % 2 ? stream({out_a, level}) : stream({level}));
    for (auto& s : streams) poll(*s, t0);
    // The clients take nothing meanwhile: every publish returns, nothing queues for them.
    for (uint64_t seq = 1; seq <= kSamples; ++seq) publish(seq);
    for (auto& s : streams) {
        const auto last = poll(*s, t0);
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(last[0].data["seq"], kSamples);
        EXPECT_EQ(last[0].data["values"][catalog->at(level).path], kSamples);
        EXPECT_TRUE(poll(*s, t0 + std::chrono::hours(1)).empty()) << "one event, not a backlog";
    }
}

// As a page scrolls: the stream starts with nothing, and each new set is announced and then
// alone in every sample, its values in the first sample after the change.
TEST_F(EventStreamTest, AStreamThatChangesItsSubscriptionGetsOnlyThoseVariables) {
    auto s = stream({});
    const auto hello = poll(*s, t0);
    ASSERT_GE(hello.size(), 1u);
    EXPECT_EQ(hello[0].data["vars"], json::array());
    EXPECT_EQ(hello[0].data["stream"], "s1");
    publish(1);
    auto got = poll(*s, t0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data["values"], json::object());

    const std::vector<std::pair<std::vector<int>, std::vector<std::string>>> pages = {
        {{level}, {catalog->at(level).path}},
        {{elapsed, out_a}, {catalog->at(out_a).path, catalog->at(elapsed).path}},
        {{out_a}, {catalog->at(out_a).path}},
    };
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const auto& [indices, paths] = pages[n];
        EXPECT_EQ(s->resubscribe(indices), indices.size());
        const uint64_t seq = n + 2;
        publish(seq);
        got = poll(*s, t0 + milliseconds(100) * static_cast<int>(seq));
        ASSERT_EQ(got.size(), 2u) << "page " << n;
        EXPECT_EQ(got[0].name, "subscribed");
        EXPECT_EQ(got[0].data["vars"], json(paths));
        EXPECT_EQ(got[1].name, "sample");
        EXPECT_EQ(got[1].data["seq"], seq);
        std::vector<std::string> keys;
        for (auto it = got[1].data["values"].begin(); it != got[1].data["values"].end(); ++it) {
            keys.push_back(it.key());
            EXPECT_FALSE(it.value().is_null()) << it.key();
        }
        EXPECT_EQ(keys, paths) << "page " << n;
    }
}

// Streams of the same variables and format share the text of a sample; other sets and the
// other format each get theirs, with their own variables only.
TEST_F(EventStreamTest, TwoSubscriptionsOnOneHubEachGetTheirVariablesAndEqualOnesShareOneText) {
    const auto a = events->intern({level, out_a});
    EXPECT_EQ(events->intern({out_a, level, out_a}), a);
    const auto b = events->intern({elapsed});
    publish(1);
    const auto sample = hub.latest();
    const auto text = events->event(sample, a, false);
    EXPECT_EQ(events->event(sample, a, false), text) << "serialised again";
    const auto other = events->event(sample, b, false);
    const auto iec = events->event(sample, a, true);
    EXPECT_NE(*other, *text);
    EXPECT_NE(*iec, *text);
    const auto data = [](const std::string& t) { return events_of(t).at(0).data["values"]; };
    EXPECT_EQ(data(*text), (json{{catalog->at(out_a).path, true}, {catalog->at(level).path, 1}}));
    EXPECT_EQ(data(*iec),
              (json{{catalog->at(out_a).path, "TRUE"}, {catalog->at(level).path, "1"}}));
    EXPECT_EQ(data(*other), (json{{catalog->at(elapsed).path, "T#50ms"}}));

    auto first = stream({out_a, level});
    auto second = stream({elapsed});
    poll(*first, t0);
    poll(*second, t0);
    publish(2);
    const auto one = poll(*first, t0);
    const auto two = poll(*second, t0);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(one[0].data["values"],
              (json{{catalog->at(out_a).path, false}, {catalog->at(level).path, 2}}));
    EXPECT_EQ(two[0].data["values"], (json{{catalog->at(elapsed).path, "T#50ms"}}));
}

}  // namespace
}  // namespace tavorin
