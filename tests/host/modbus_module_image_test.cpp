// The Modbus process image against the real library on the real timer: writes reach the
// program through the variable's cell, and never replace a force.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "host/modbus/module_image.h"
#include "host/module/installation.h"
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
        image.emplace(*module, *catalog);
        ASSERT_EQ(module->api().startPLC(0, 0), 0);
        session.emplace(*module, *catalog, hub);
        session->start_reader();
        image->attach(*session, hub);
    }
    void TearDown() override {
        // Also after a failed assertion: the reader returns only once the PLC has stopped.
        if (!session) return;
        session->stop();
        module->api().stopPLC();
        session->join_reader();
    }
    const Variable& var(const char* name) const { return catalog->resolve(name); }
    // The value of `name` in the first sample taken after this call (two newer samples, so
    // that the cycle which read the cell is complete).
    std::optional<Value> next_value(const char* name) {
        const auto start = hub.latest();
        uint64_t seq = start ? start->seq : 0;
        std::shared_ptr<const DecodedSample> sample;
        for (int i = 0; i < 2; ++i) {
            sample = hub.wait_newer(seq, 10s);
            if (!sample || sample->seq == seq) return std::nullopt;
            seq = sample->seq;
        }
        return sample->values[static_cast<std::size_t>(var(name).index)];
    }

    ScratchDir scratch{"modbus_image"};
    std::optional<Module> module;
    std::optional<Catalog> catalog;
    SampleHub hub;
    std::optional<ModuleImage> image;
    std::optional<DebugSession> session;
};

TEST_F(ModuleImageTest, AWriteReachesTheProgramAndAForcedVariableKeepsItsForce) {
    session->trace({var("OUT_B").index, var("LEVEL_IN").index});
    EXPECT_EQ(image->write(var("LEVEL_IN"), Value{int64_t{125}}), WriteResult::stored);
    EXPECT_EQ(next_value("LEVEL_IN"), Value{int64_t{125}});
    EXPECT_EQ(next_value("OUT_B"), Value{true});

    session->force(var("LEVEL_IN").index, Value{int64_t{95}});
    EXPECT_TRUE(image->forced(var("LEVEL_IN")));
    EXPECT_EQ(image->write(var("LEVEL_IN"), Value{int64_t{0}}), WriteResult::forced);
    EXPECT_EQ(next_value("LEVEL_IN"), Value{int64_t{95}});
}

TEST_F(ModuleImageTest, WritesRacingForcesNeverReplaceTheForcedValue) {
    const Variable& level = var("LEVEL_IN");
    session->trace({level.index});
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int64_t v = 0; !done; v = (v + 1) % 50) image->write(level, Value{v});
    });
    for (int i = 0; i < 30; ++i) {
        const int64_t forced = 100 + i;
        session->force(level.index, Value{forced});
        EXPECT_EQ(next_value("LEVEL_IN"), Value{forced}) << "force " << i;
        session->release(level.index);
    }
    done = true;
    writer.join();
}

TEST_F(ModuleImageTest, ValuesAreNotServedOnceSamplesStop) {
    session->trace({var("LEVEL_IN").index});
    ASSERT_TRUE(next_value("LEVEL_IN"));
    ASSERT_NE(image->latest(), nullptr);
    session->untrace_all();  // nothing traced: the module hands over no more samples
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (image->latest() != nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(image->latest(), nullptr);
}

}  // namespace
}  // namespace tavorin
