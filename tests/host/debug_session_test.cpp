// The debug session against the module on the platform test double, each cycle delivered by
// the test: registrations changing while the PLC runs, every sample decoded with the set it was
// packed under.
#include "host/debug/debug_session.h"

// GCC 12 at -O2 with AddressSanitizer takes the string alternative of a moved std::variant
// holding an integer for uninitialised (a false -Wmaybe-uninitialized in libstdc++'s variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "host/audit/audit.h"
#include "host/errors.h"
#include "host/module/installation.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_cycles.h"
#include "tests/support/scratch_dir.h"

namespace tavorin {
namespace {

// Each test makes its own DebugSession as a local, so the session is gone before TearDown runs and
// before the hub, catalog and module it refers to are destroyed.
class DebugSessionTest : public ::testing::Test {
  protected:
    // The order matters: the description's path is derived from the library's, and the cycle
    // driver needs the loaded module. A failed assertion here keeps the test body from running, so
    // the tests use the optionals without checking them.
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        const char* path = std::getenv("TAVORIN_LIB");
        ASSERT_NE(path, nullptr) << "TAVORIN_LIB is not set";
        module.emplace(path);
        catalog.emplace(Catalog::load(description_path(path)));
        cycles.emplace(*module);
        ASSERT_TRUE(cycles->ok()) << path << " is not the test double's build";
    }
    void TearDown() override { cycles.reset(); }

    ScratchDir scratch{"debug_session"};
    std::optional<Module> module;
    std::optional<Catalog> catalog;
    std::optional<test_kit::ManualCycles> cycles;  // after the module: goes before it
    SampleHub hub{100000};

    // Delivers cycles until `done` holds (the session's own thread applies a release), at
    // most a few hundred; false when the PLC stopped cycling.
    template <typename Done>
    bool cycle_until(Done done) {
        // The condition is tested before each cycle and once more after the last, so one that
        // already holds costs no cycle and the effect of the final cycle still counts.
        for (int i = 0; i < 500 && !done(); ++i) {
            if (!cycles->cycle()) return false;
        }
        return done();
    }
    // Every kept sample: its values are its layout's, of their variables' types, and the
    // samples of one generation share one layout.
    void expect_whole_layouts() {
        // The layouts are compared by address. That is sound because the samples being looped over
        // stay alive until the loop ends, so no address can be reused by a later layout.
        std::map<uint64_t, const SampleLayout*> layouts;
        uint64_t generation = 0;
        // Asking for everything newer than 0 with no waiting time returns what the hub holds at
        // this moment.
        for (const auto& s : hub.wait_all_newer(0, std::chrono::milliseconds(0))) {
            ASSERT_TRUE(s->layout);
            ASSERT_EQ(s->values.size(), s->layout->traced.size()) << "tick " << s->tick;
            EXPECT_TRUE(std::is_sorted(s->layout->traced.begin(), s->layout->traced.end()));
            // Samples come in order of publication, so the generation may repeat or rise; a fall
            // would mean a sample was decoded with an outdated set.
            EXPECT_GE(s->layout->generation, generation) << "tick " << s->tick;
            generation = s->layout->generation;
            // emplace leaves an existing entry alone, so the first sample of a generation stores
            // its layout and each later one is compared with that first.
            const auto [at, fresh] = layouts.emplace(generation, s->layout.get());
            EXPECT_TRUE(fresh || at->second == s->layout.get()) << "generation " << generation;
            for (std::size_t k = 0; k < s->values.size(); ++k) {
                const Variable& v = catalog->at(s->layout->traced[k]);
                const Value& value = s->values[k];
                if (v.type == IecType::BOOL) EXPECT_TRUE(std::holds_alternative<bool>(value));
                if (v.type == IecType::TIME) EXPECT_TRUE(std::holds_alternative<IecTime>(value));
                if (v.type == IecType::UINT) EXPECT_TRUE(std::holds_alternative<int64_t>(value));
            }
        }
    }
};

// The traced set is switched back and forth between two sizes while the PLC runs. A sample decoded
// with the wrong set would show up as a wrong set of variables, a level that falls, or a count of
// mismatches.
TEST_F(DebugSessionTest, EachSampleIsDecodedWithTheRegistrationsItWasPackedUnder) {
    const int out_a = catalog->resolve("OUT_A").index;
    const int level = catalog->resolve("LEVEL_IN").index;
    const int elapsed = catalog->resolve("TOF2.ET").index;  // 8 bytes: the sizes differ
    const std::set<int> wide = {out_a, level, elapsed};
    const std::set<int> narrow = {out_a, level};

    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    DebugSession session(*module, *catalog, hub);
    session.start_reader();
    DebugSession::Subscription reader;
    // The PLC makes no cycle unless the test delivers one, so a call that waits for its change to
    // be applied has to run while cycles are being delivered.
    cycles->while_cycling([&] { reader = session.subscribe({out_a}); });
    constexpr int kChanges = 30;
    bool ticking = true;  // a failure must still stop the PLC, or the reader never returns
    for (int i = 0; i < kChanges && ticking; ++i) {
        // Even steps force LEVEL_IN and then add TOF2.ET, odd steps drop TOF2.ET again. The force
        // comes first so that even the state between the two calls at step 0, OUT_A with LEVEL_IN,
        // is one of the two expected sets.
        cycles->while_cycling([&] {
            if (i % 2 == 0) {
                session.force(level, Value{int64_t{i}});
                reader.change({out_a, elapsed});
            } else {
                reader.change({out_a});
            }
        });
        // A few cycles under each set.
        for (int c = 0; c < 3 && ticking; ++c) ticking = cycles->cycle();
    }
    // The reader returns only once the PLC has stopped, so the join comes last. The fatal check of
    // ticking waits until after it, since returning earlier would leave the PLC running.
    session.stop();
    module->lifecycle().stopPLC();
    session.join_reader();
    ASSERT_TRUE(ticking) << "the PLC stopped ticking";

    const auto samples = hub.wait_all_newer(0, std::chrono::milliseconds(0));
    ASSERT_GT(samples.size(), 30u);
    int64_t last_level = -1;
    uint32_t last_tick = 0;
    for (const auto& sample : samples) {
        const std::set<int> present(sample->layout->traced.begin(), sample->layout->traced.end());
        // Until the first force is applied the set holds OUT_A alone. Once a level has been seen,
        // that set is no longer accepted, because the force is not released in this test.
        if (last_level < 0 && present == std::set<int>{out_a}) continue;  // before the first force
        ASSERT_TRUE(present == wide || present == narrow) << "tick " << sample->tick;
        ASSERT_EQ(sample->values.size(), present.size());
        // LEVEL_IN is only ever forced higher, and the program never assigns it.
        const int64_t value = std::get<int64_t>(*sample->find(level));
        EXPECT_GE(value, last_level) << "tick " << sample->tick;
        // Starting from 0, this demands a first tick of at least 1 and at most one sample for each
        // tick.
        EXPECT_GT(sample->tick, last_tick);
        last_level = value;
        last_tick = sample->tick;
    }
    // Forces happen at even steps of 0 to 29, so the last one stores 28, and some sample must have
    // been taken after it.
    EXPECT_EQ(last_level, kChanges - 2);
    const DebugSession::Stats stats = session.stats();
    EXPECT_EQ(stats.mismatched, 0u);
    // As many samples are held in the hub as the session received, so none was dropped on the way.
    EXPECT_EQ(stats.received, samples.size());
    EXPECT_TRUE(hub.closed());
}

TEST_F(DebugSessionTest, ChangesAreRefusedOutsideTheRunningPlcAndBadValuesBeforeAnyChange) {
    DebugSession session(*module, *catalog, hub);
    const int level = catalog->resolve("LEVEL_IN").index;
    EXPECT_THROW(session.force(level, Value{int64_t{95}}), RuntimeFailure);  // reader not started
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    session.start_reader();
    // A UINT ends at 65535, so 70000 is refused by the range check before anything is registered.
    EXPECT_THROW(session.force(level, Value{int64_t{70000}}), BadInput);
    // The catalog has 47 variables, numbered 0 to 46, so 47 is the first index past the end.
    EXPECT_THROW(session.subscribe({47}), BadInput);
    // Validation comes before registration: the refused force must not leave LEVEL_IN traced.
    EXPECT_FALSE(session.states()[static_cast<std::size_t>(level)].traced);
    cycles->while_cycling([&] { session.force(level, Value{int64_t{95}}); });
    EXPECT_TRUE(session.forced(level));
    cycles->while_cycling([&] { session.release(level); });
    EXPECT_FALSE(session.forced(level));
    EXPECT_FALSE(session.states()[static_cast<std::size_t>(level)].traced);  // nobody reads it
    // Releasing every force hands back each one with the value it had; only what is
    // subscribed stays traced.
    const int spare = catalog->resolve("SPARE_2").index;
    const int out_a = catalog->resolve("OUT_A").index;
    DebugSession::Subscription reader;
    // LEVEL_IN is both subscribed and forced, SPARE_2 only forced. The difference decides which of
    // them is still traced after the forces are gone.
    cycles->while_cycling([&] {
        reader = session.subscribe({out_a, level});
        session.force({{level, Value{int64_t{7}}}, {spare, Value{int64_t{9}}}});
    });
    std::vector<std::pair<int, Value>> expected{{level, Value{int64_t{7}}},
                                                {spare, Value{int64_t{9}}}};
    if (spare < level) std::swap(expected[0], expected[1]);  // in catalog order
    std::vector<std::pair<int, Value>> released;
    cycles->while_cycling([&] { released = session.release_all(); });
    EXPECT_EQ(released, expected);
    for (const int i : {level, spare, out_a}) {
        EXPECT_FALSE(session.forced(i));
        // OUT_A and LEVEL_IN keep their subscriber and stay traced; SPARE_2 was held by its force
        // alone and drops out.
        EXPECT_EQ(session.states()[static_cast<std::size_t>(i)].traced, i != spare);
    }
    // With no force left, releasing all is not an error and returns an empty list.
    cycles->while_cycling([&] { released = session.release_all(); });
    EXPECT_TRUE(released.empty());
    session.stop();
    // After stop even a release with nothing to do is refused, just as the force was before the
    // reader started.
    EXPECT_THROW(session.release_all(), RuntimeFailure);
    module->lifecycle().stopPLC();
    session.join_reader();
}

TEST_F(DebugSessionTest, RegistrationsPrimedBeforeTheStartHoldFromTheFirstCycle) {
    // An exported function arrives as an untyped pointer, so the signature written here must match
    // the library's exactly; the compiler cannot check it. Both pointers are tested for null
    // before use.
    auto* set_run_mode =
        reinterpret_cast<void (*)(int, uint32_t)>(module->optional_export("tavorin_set_run_mode"));
    auto* run_finished =
        reinterpret_cast<int (*)()>(module->optional_export("tavorin_run_finished"));
    ASSERT_NE(set_run_mode, nullptr);
    ASSERT_NE(run_finished, nullptr);
    const int out_a = catalog->resolve("OUT_A").index;
    const int level = catalog->resolve("LEVEL_IN").index;
    DebugSession session(*module, *catalog, hub);
    const DebugSession::Subscription reader = session.subscribe({out_a});  // noted only
    // A refused prime leaves the session able to accept the next one, which sets the value the
    // samples must show.
    EXPECT_THROW(session.prime({{level, Value{int64_t{70000}}}}), BadInput);
    session.prime({{level, Value{int64_t{95}}}});
    constexpr uint32_t kCycles = 5;
    set_run_mode(1, kCycles);  // virtual time: each cycle waits for its sample to be taken
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    session.start_reader();
    // Priming is open only until the reader starts; after that even an empty list is refused.
    EXPECT_THROW(session.prime({}), RuntimeFailure);
    // Virtual time runs its cycles back to back, without the timer.
    EXPECT_TRUE(eventually([&] { return run_finished() != 0; }));
    std::shared_ptr<const DecodedSample> last;
    // Each wait asks for something newer than the last sample seen, until tick 5 arrives. A null
    // or repeated sample ends the loop, so a PLC that stalls makes the checks below fail instead
    // of hanging the test.
    while (!last || last->tick != kCycles) {
        const auto newer = hub.wait_newer(last ? last->seq : 0, std::chrono::seconds(60));
        if (!newer || newer == last) break;
        last = newer;
    }
    session.stop();
    module->lifecycle().stopPLC();
    session.join_reader();

    std::vector<uint32_t> ticks;
    for (const auto& sample : hub.wait_all_newer(0, std::chrono::milliseconds(0))) {
        ticks.push_back(sample->tick);
        // LEVEL_IN 95 holds window A, and so OUT_A, from the first cycle on.
        EXPECT_EQ(sample->value_of(level), Value{int64_t{95}});
        EXPECT_EQ(sample->value_of(out_a), Value{true});
    }
    // The exact list shows that no cycle was skipped, including the first, where a force applied
    // only after the start would have come too late.
    EXPECT_EQ(ticks, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

// A one-shot write lands in the cell without CELL_FORCED: the program reads it, its next
// assignment replaces it, a variable it never assigns keeps it, and a force is never touched.
TEST_F(DebugSessionTest, AWriteIsStoredOnceAndNeverForces) {
    const int level = catalog->resolve("LEVEL_IN").index;  // only ever set from outside
    const int out_a = catalog->resolve("OUT_A").index;
    const int tmp_1 = catalog->resolve("TMP_1").index;  // TMP_1 := LEVEL_IN < 100
    const int spare = catalog->resolve("SPARE_2").index;
    DebugSession session(*module, *catalog, hub);
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    session.start_reader();
    std::vector<int> all;
    for (const Variable& v : catalog->variables()) all.push_back(v.index);
    DebugSession::Subscription reader;
    cycles->while_cycling([&] { reader = session.subscribe(all); });
    const auto value = [](const DecodedSample& s, int i) { return *s.find(i); };
    // The first sample of a cycle that began after `tick`, meeting `want`, within a hundred
    // cycles.
    const auto sample_after = [&](uint32_t tick, auto want) {
        for (int i = 0; i < 100; ++i) {
            const auto s = cycles->cycle_and_sample(hub);
            if (!s) break;
            // Cycle tick + 1 may already have begun when the tick was read, so it does not count:
            // after 10, sample 11 is passed over and 12 accepted. The signed difference also holds
            // across the wrap, as from 4294967295 to 1, which gives 2.
            if (static_cast<int32_t>(s->tick - tick) > 1 && want(*s)) return s;
        }
        return std::shared_ptr<const DecodedSample>();
    };

    // A write registers nothing, so it is not wrapped in while_cycling as forces and subscriptions
    // are. It returns the value as stored.
    EXPECT_EQ(session.write(level, Value{int64_t{95}}), (Value{int64_t{95}}));
    const auto on = sample_after(
        module->tick(), [&](const DecodedSample& s) { return value(s, out_a) == Value{true}; });
    ASSERT_TRUE(on) << "the program never read the written LEVEL_IN";
    // Counting from five ticks past the first reaction, the earliest sample accepted is seven
    // ticks after it. The value must still be there although it was written once and is not
    // forced.
    const auto later = sample_after(on->tick + 5, [](const DecodedSample&) { return true; });
    ASSERT_TRUE(later);
    EXPECT_EQ(value(*later, level), (Value{int64_t{95}}));
    EXPECT_FALSE(session.forced(level));

    // With 120 the comparison LEVEL_IN < 100 turns false, which settles TMP_1 at false before the
    // opposite value is written into it.
    session.write(level, Value{int64_t{120}});
    ASSERT_TRUE(sample_after(
        module->tick(), [&](const DecodedSample& s) { return value(s, tmp_1) == Value{false}; }));
    // The tick is read before the write, and sample_after skips the cycle that may be under way,
    // so the sample checked comes from a cycle that ran the assignment after the write.
    const uint32_t written_at = module->tick();
    session.write(tmp_1, Value{true});
    const auto next = sample_after(written_at, [](const DecodedSample&) { return true; });
    ASSERT_TRUE(next);
    EXPECT_EQ(value(*next, tmp_1), Value{false}) << "the program's assignment did not replace it";
    EXPECT_FALSE(session.forced(tmp_1));

    cycles->while_cycling([&] { session.force(spare, Value{int64_t{7}}); });
    // Writing to a forced variable is refused as bad input, and the later sample shows that the
    // forced 7 is still in place.
    EXPECT_THROW(session.write(spare, Value{int64_t{9}}), BadInput);
    EXPECT_THROW(session.write(level, Value{int64_t{70000}}), BadInput);
    EXPECT_TRUE(session.forced(spare));
    const auto held = sample_after(module->tick(), [](const DecodedSample&) { return true; });
    ASSERT_TRUE(held);
    EXPECT_EQ(value(*held, spare), (Value{int64_t{7}}));

    session.stop();
    EXPECT_THROW(session.write(level, Value{int64_t{1}}), RuntimeFailure);
    module->lifecycle().stopPLC();
    session.join_reader();
}

// LEVEL_IN belongs to both subscriptions, so it has to survive when one of them goes, while
// TOF2.ET, wanted only by the one that leaves, must disappear.
TEST_F(DebugSessionTest, WhenOneOfTwoOverlappingSubscribersLeavesTheOtherKeepsEverySample) {
    const int out_a = catalog->resolve("OUT_A").index;
    const int level = catalog->resolve("LEVEL_IN").index;
    const int elapsed = catalog->resolve("TOF2.ET").index;
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    DebugSession session(*module, *catalog, hub);
    session.start_reader();
    DebugSession::Subscription first;
    DebugSession::Subscription second;
    cycles->while_cycling([&] {
        first = session.subscribe({level, out_a});
        second = session.subscribe({elapsed, level});
    });
    EXPECT_EQ(session.traced_count(), 3u);
    bool ticking = true;
    std::shared_ptr<const DecodedSample> both;
    // The loop keeps the last sample taken while both subscribers are present, and a missing
    // sample ends it. The pointer is not used until ticking has been asserted.
    for (int c = 0; c < 3 && ticking; ++c)
        ticking = (both = cycles->cycle_and_sample(hub)) != nullptr;
    // Read before the reset; read afterwards, it could already include the change, and the wait
    // below would then look for one that does not come.
    const uint64_t generation = session.generation();
    second.reset();
    // Applied by the session's own thread: a new generation once the next cycle began.
    ticking = ticking && cycle_until([&] { return session.generation() > generation; });
    EXPECT_EQ(session.traced_count(), 2u);
    std::vector<std::shared_ptr<const DecodedSample>> after;
    for (int c = 0; c < 5 && ticking; ++c) {
        after.push_back(cycles->cycle_and_sample(hub));
        ticking = after.back() != nullptr;
    }
    session.stop();
    module->lifecycle().stopPLC();
    session.join_reader();
    ASSERT_TRUE(ticking) << "the PLC stopped ticking or published no sample";

    EXPECT_EQ(both->layout->traced.size(), 3u);
    // A layout lists its variables in index order, so the expected pair is sorted instead of
    // assuming which of the two comes first.
    std::vector<int> left = {out_a, level};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(after.back()->layout->traced, left) << "the traced set did not shrink";
    EXPECT_FALSE(after.back()->find(elapsed));
    const auto samples = hub.wait_all_newer(0, std::chrono::milliseconds(0));
    // The first subscription brings in both variables at once, so no sample, from the earliest to
    // the last, may lack either of them, even around the moment the other subscriber leaves.
    for (const auto& s : samples) {
        EXPECT_TRUE(s->find(out_a) && s->find(level)) << "tick " << s->tick;
    }
    expect_whole_layouts();
    EXPECT_EQ(session.stats().mismatched, 0u);
}

// A variable is traced while it has a subscriber or a force. LEVEL_IN starts with both and loses
// them one after the other, and it must leave the traced set only with the second.
TEST_F(DebugSessionTest, AForcedVariableStaysTracedWithoutSubscribersUntilItIsReleased) {
    const int out_a = catalog->resolve("OUT_A").index;
    const int level = catalog->resolve("LEVEL_IN").index;
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    DebugSession session(*module, *catalog, hub);
    session.start_reader();
    DebugSession::Subscription reader;
    cycles->while_cycling([&] {
        reader = session.subscribe({level, out_a});
        session.force(level, Value{int64_t{95}});
    });
    const uint64_t generation = session.generation();
    reader.reset();
    bool ticking = cycle_until([&] { return session.generation() > generation; });
    EXPECT_EQ(session.traced_count(), 1u);
    EXPECT_TRUE(session.states()[static_cast<std::size_t>(level)].traced);
    std::shared_ptr<const DecodedSample> alone;
    // Samples packed under the earlier set may still arrive, so the loop runs until one comes
    // without OUT_A, for at most 100 cycles.
    for (int c = 0; c < 100 && ticking; ++c) {
        alone = cycles->cycle_and_sample(hub);
        ticking = alone != nullptr;
        if (alone && !alone->find(out_a)) break;
    }
    cycles->while_cycling([&] { EXPECT_TRUE(session.release(level)); });
    // Taken while the session still runs, so that it shows the effect of the release and not of
    // the shutdown; it is checked after the join.
    const std::size_t traced_after_release = session.traced_count();
    session.stop();
    module->lifecycle().stopPLC();
    session.join_reader();
    ASSERT_TRUE(ticking) << "the PLC stopped ticking or published no sample";

    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->layout->traced, std::vector<int>{level});
    EXPECT_EQ(alone->value_of(level), Value{int64_t{95}});
    ASSERT_TRUE(alone->forced_value(level)) << "the sample carries the force of its moment";
    EXPECT_EQ(*alone->forced_value(level), Value{int64_t{95}});
    EXPECT_EQ(traced_after_release, 0u);
    EXPECT_FALSE(session.forced(level));
}

// Three threads change overlapping subscriptions while a fourth forces and releases a variable
// outside their pool, so anything left traced at the end points to a lost release.
TEST_F(DebugSessionTest, ForcesAndReleasesRacingSubscriptionsFromSeveralThreadsLeaveNothingBehind) {
    std::vector<int> pool;
    for (const char* name : {"OUT_A", "LEVEL_IN", "TOF2.ET", "TMP_1", "OUT_B"})
        pool.push_back(catalog->resolve(name).index);
    const int spare = catalog->resolve("SPARE_2").index;
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    DebugSession session(*module, *catalog, hub);
    session.start_reader();
    cycles->while_cycling([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                DebugSession::Subscription mine;
                for (int i = 0; i < 20; ++i) {
                    std::vector<int> set;
                    // Every third variable is left out, shifted by step and thread. When i + t is
                    // 0, positions 0 and 3 are skipped and LEVEL_IN, TOF2.ET and OUT_B remain; the
                    // next step skips 1 and 4.
                    for (std::size_t k = 0; k < pool.size(); ++k)
                        if ((static_cast<std::size_t>(i + t) + k) % 3 != 0) set.push_back(pool[k]);
                    // Steps 4, 9, 14 and 19 drop the subscription and the step after each makes a
                    // new one, so both starting and changing are raced. Step 19 is the last, so
                    // each thread ends without a subscription.
                    if (i % 5 == 4)
                        mine.reset();
                    else if (!mine)
                        mine = session.subscribe(set);
                    else
                        mine.change(set);
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                session.force(spare, Value{int64_t{i}});
                session.release(spare);
            }
        });
        // The threads are joined inside the lambda, so cycles keep coming until the last of them
        // has had its changes applied.
        for (std::thread& t : threads) t.join();
    });
    // Dropped subscriptions are applied later by the session's thread, which needs further cycles,
    // so the count is waited for rather than checked at once.
    const bool emptied = cycle_until([&] { return session.traced_count() == 0; });
    session.stop();
    module->lifecycle().stopPLC();
    session.join_reader();
    EXPECT_TRUE(emptied) << session.traced_count() << " variables left traced";
    EXPECT_FALSE(session.forced(spare));
    expect_whole_layouts();
    EXPECT_EQ(session.stats().mismatched, 0u);
}

// Many subscribers at once (clients connecting together) cost far fewer debug sections than
// there are of them: each section changes the generation.
TEST_F(DebugSessionTest, ABurstOfSubscriptionsIsAppliedInFewSections) {
    constexpr int kSubscribers = 8;
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    DebugSession session(*module, *catalog, hub);
    session.start_reader();
    // Since a section changes the generation, the difference from this value measures how much
    // work the burst cost.
    const uint64_t before = session.generation();
    std::vector<DebugSession::Subscription> subs(kSubscribers);
    cycles->while_cycling([&] {
        // The latch holds each thread until all eight have arrived, so the requests come close
        // together and have a chance to be merged.
        std::latch go(kSubscribers);
        std::vector<std::thread> threads;
        for (int i = 0; i < kSubscribers; ++i) {
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                // The vector has its full size from the start and each thread assigns only its own
                // element, so no lock is needed. The indexes differ as well, so all eight
                // variables must end up traced.
                subs[static_cast<std::size_t>(i)] = session.subscribe({i});
            });
        }
        for (std::thread& t : threads) t.join();
    });
    const uint64_t sections = session.generation() - before;
    EXPECT_EQ(session.traced_count(), static_cast<std::size_t>(kSubscribers));
    // A subscription reports a generation later than the one before the burst, which shows that
    // its call returned only after a section had applied it.
    for (int i = 0; i < kSubscribers; ++i)
        EXPECT_GE(subs[static_cast<std::size_t>(i)].generation(), before + 1);
    session.stop();
    module->lifecycle().stopPLC();
    session.join_reader();
    // At least one section is needed to apply anything, and eight would mean that each request had
    // a section of its own.
    EXPECT_GE(sections, 1u);
    EXPECT_LT(sections, static_cast<uint64_t>(kSubscribers));
}

// The audit's old value of a variable nobody traces comes from a subscription of one sample,
// which leaves the variable untraced again.
TEST_F(DebugSessionTest, TheOneSampleReadGivesTheAuditItsOldValueAndLeavesNothingTraced) {
    const int level = catalog->resolve("LEVEL_IN").index;  // the program never assigns it
    ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
    DebugSession session(*module, *catalog, hub);
    session.start_reader();
    // This audit has no file and discards its log text, so the records are read back from memory
    // through since.
    Audit audit(*catalog, &hub, nullptr, [](const std::string&) {});
    // The callback refers to the session, so the audit is declared after it and stopped before it.
    audit.read_with(
        [&](const Variable& v) { return session.read_now(v.index, std::chrono::seconds(20)); });
    session.write(level, Value{int64_t{77}});
    const Variable& v = catalog->at(level);
    std::optional<Value> old;
    // Nothing traces LEVEL_IN, so the hub has no value to offer and the read has to wait for a
    // sample, which comes only while cycles are delivered.
    cycles->while_cycling([&] { old = audit.current(v); });
    // The old value is read before this write; the other way round the audit would record 95 as
    // both old and new.
    const Value stored = session.write(level, Value{int64_t{95}});
    audit.record({AuditSource::web, "127.0.0.1:5", std::nullopt}, AuditAction::write, v, old,
                 stored);
    // The single-sample subscription is given up on return but removed by the session's thread, so
    // a few more cycles may pass before the count is back at 0.
    const bool untraced = cycle_until([&] { return session.traced_count() == 0; });
    audit.stop();
    session.stop();
    module->lifecycle().stopPLC();
    session.join_reader();

    EXPECT_EQ(old, Value{int64_t{77}});
    EXPECT_TRUE(untraced) << "the variable read once stayed traced";
    const auto records = audit.since(0, 10);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].old_value, "77");
    EXPECT_EQ(records[0].new_value, "95");
}

}  // namespace
}  // namespace tavorin
