// The command line's traces and forces against the module on the platform test double, each
// cycle delivered by the test: the web debugger registers its own set when it starts, after
// the PLC runs, and cycles may come before the command line's own start.
#include "host/service/rooms/command_line_room.h"

// GCC 12 at -O2 with AddressSanitizer takes the string alternative of a moved std::variant
// holding an integer for uninitialised (a false -Wmaybe-uninitialized in libstdc++'s variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "host/log/log_reader.h"
#include "host/module/installation.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_cycles.h"
#include "tests/support/scratch_dir.h"

namespace tavorin {
namespace {

TEST(CommandLineRoomTest, NoSampleBesideTheWebDebuggersTraceShowsValuesFromBeforeTheForces) {
    ScratchDir scratch{"command_line_room"};
    ASSERT_TRUE(scratch.ok());
    const char* path = std::getenv("TAVORIN_LIB");
    ASSERT_NE(path, nullptr) << "TAVORIN_LIB is not set";
    const Module module(path);
    const Catalog catalog = Catalog::load(description_path(path));
    test_kit::ManualCycles cycles(module);
    ASSERT_TRUE(cycles.ok()) << path << " is not the test double's build";

    SampleHub hub(100000);
    DebugSession session(module, catalog, hub);
    LogReader log(module, false);
    const AuditOptions audit_options;
    AuditRoom audit(audit_options, catalog, hub, log, scratch.path);
    const TracePlan plan =
        plan_traces(catalog, {"OUT_A"}, {"LEVEL_IN=95", "TOF2.PT=T#1s500ms"}, {});
    CommandLineRoom command_line(plan, catalog, session, audit);

    audit.bind();
    command_line.before_plc();
    ASSERT_EQ(module.lifecycle().startPLC(0, 0), 0);
    session.start_reader();
    // A web stream of every variable subscribes as it starts, and the PLC cycles on meanwhile.
    std::vector<int> all;
    for (const Variable& v : catalog.variables()) all.push_back(v.index);
    DebugSession::Subscription stream;
    cycles.while_cycling([&] { stream = session.subscribe(all); });
    bool ticking = cycles.cycle();
    ticking = ticking && eventually([&] { return hub.latest() != nullptr; });
    command_line.start();
    for (int c = 0; c < 3 && ticking; ++c) ticking = cycles.cycle();
    session.stop();
    audit.stop();
    module.lifecycle().stopPLC();
    session.join_reader();
    ASSERT_TRUE(ticking) << "the PLC stopped ticking or published no sample";

    const int level = catalog.resolve("LEVEL_IN").index;
    const int preset = catalog.resolve("TOF2.PT").index;
    const auto samples = hub.wait_all_newer(0, std::chrono::milliseconds(0));
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) {
        ASSERT_TRUE(sample->find(level)) << "tick " << sample->tick;
        EXPECT_EQ(*sample->find(level), Value{int64_t{95}}) << "tick " << sample->tick;
        ASSERT_TRUE(sample->find(preset)) << "tick " << sample->tick;
        EXPECT_EQ(format_value(catalog.at(preset), *sample->find(preset)), "T#1s500ms")
            << "tick " << sample->tick;
    }
    EXPECT_TRUE(session.forced(level));
    EXPECT_TRUE(session.forced(preset));
}

}  // namespace
}  // namespace tavorin
