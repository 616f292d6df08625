// The Modbus process image against the module on the platform test double, each cycle
// delivered by the test: writes reach the program through the variable's cell, and never
// replace a force.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "host/modbus/module_image.h"
#include "host/module/installation.h"
#include "tests/support/manual_cycles.h"
#include "tests/support/scratch_dir.h"

namespace tavorin {
namespace {

using namespace std::chrono_literals;

class ModuleImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        const char* path = std::getenv("TAVORIN_LIB");
        ASSERT_NE(path, nullptr) << "TAVORIN_LIB is not set";
        module.emplace(path);
        catalog.emplace(Catalog::load(description_path(path)));
        cycles.emplace(*module);
        ASSERT_TRUE(cycles->ok()) << path << " is not the test double's build";
        image.emplace(*module, *catalog);
        ASSERT_EQ(module->lifecycle().startPLC(0, 0), 0);
        session.emplace(*module, *catalog, hub);
        session->start_reader();
        image->attach(*session, hub);
    }
    void TearDown() override {
        // Also after a failed assertion: the reader returns only once the PLC has stopped.
        if (session) {
            session->stop();
            module->lifecycle().stopPLC();
            session->join_reader();
        }
        cycles.reset();
    }
    const Variable& var(const char* name) const { return catalog->resolve(name); }
    // The value of `name` in the sample of the next cycle, which reads the cell after this call.
    std::optional<Value> next_value(const char* name) {
        const auto sample = cycles->cycle_and_sample(hub);
        if (!sample) return std::nullopt;
        return sample->value_of(var(name).index);
    }
    // A change of the traced set, which holds its section until a cycle has begun.
    template <typename Change>
    void change(Change c) {
        cycles->while_cycling(c);
    }

    ScratchDir scratch{"modbus_image"};
    std::optional<Module> module;
    std::optional<Catalog> catalog;
    std::optional<test_kit::ManualCycles> cycles;  // after the module: goes before it
    SampleHub hub;
    std::optional<ModuleImage> image;
    std::optional<DebugSession> session;
    DebugSession::Subscription subscription;  // what Modbus reads
};

TEST_F(ModuleImageTest, AWriteReachesTheProgramAndAForcedVariableKeepsItsForce) {
    change([&] { subscription = session->subscribe({var("OUT_B").index, var("LEVEL_IN").index}); });
    EXPECT_EQ(image->write(var("LEVEL_IN"), Value{int64_t{125}}), WriteResult::stored);
    EXPECT_EQ(next_value("LEVEL_IN"), Value{int64_t{125}});
    EXPECT_EQ(next_value("OUT_B"), Value{true});

    change([&] { session->force(var("LEVEL_IN").index, Value{int64_t{95}}); });
    EXPECT_TRUE(image->forced(var("LEVEL_IN")));
    EXPECT_EQ(image->write(var("LEVEL_IN"), Value{int64_t{0}}), WriteResult::forced);
    EXPECT_EQ(next_value("LEVEL_IN"), Value{int64_t{95}});
}

TEST_F(ModuleImageTest, WritesRacingForcesNeverReplaceTheForcedValue) {
    const Variable& level = var("LEVEL_IN");
    change([&] { subscription = session->subscribe({level.index}); });
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int64_t v = 0; !done; v = (v + 1) % 50) image->write(level, Value{v});
    });
    for (int i = 0; i < 30; ++i) {
        const int64_t forced = 100 + i;
        change([&] { session->force(level.index, Value{forced}); });
        EXPECT_EQ(next_value("LEVEL_IN"), Value{forced}) << "force " << i;
        change([&] { session->release(level.index); });
    }
    done = true;
    writer.join();
}

TEST_F(ModuleImageTest, ValuesAreNotServedOnceSamplesStop) {
    change([&] { subscription = session->subscribe({var("LEVEL_IN").index}); });
    ASSERT_TRUE(next_value("LEVEL_IN"));
    ASSERT_NE(image->latest(), nullptr);
    subscription.reset();  // nothing traced once applied: no more samples
    // The last sample is served for a second's worth of cycles (50 at 20 ms), then no more.
    for (int i = 0; i < 200 && image->latest() != nullptr; ++i) ASSERT_TRUE(cycles->cycle());
    EXPECT_EQ(image->latest(), nullptr);
}

}  // namespace
}  // namespace tavorin
