// Decoding samples with the registrations they were packed under, and counting the lost ones.
#include "host/debug/sample_decoder.h"

#include <gtest/gtest.h>

#include "test_variables.h"

namespace tavorin {
namespace {

// Three variables of different widths, so that a sample decoded with the wrong list shows
// in its size or its values.
Catalog small_catalog() {
    auto make = [](int index, const char* name, IecType type) {
        Variable v = test::variable(type, "", std::string("P.") + name, index);
        v.name.clear();
        return v;
    };
    return Catalog({make(0, "FLAG", IecType::BOOL), make(1, "LEVEL", IecType::UINT),
                    make(2, "DELAY", IecType::TIME)});
}

using Bytes = std::vector<uint8_t>;
using Fate = SampleDecoder::Fate;

class SampleDecoderTest : public ::testing::Test {
  protected:
    Fate feed(uint32_t tick, const Bytes& bytes) {
        return decoder.decode(tick, bytes, layout, values);
    }
    // The value of a catalog index in the sample decoded last, by its layout.
    std::optional<Value> value(int index) const {
        const int at = layout ? layout->slot(index) : -1;
        if (values.empty() || at < 0) return std::nullopt;
        return values[static_cast<std::size_t>(at)];
    }
    Catalog catalog = small_catalog();
    SampleDecoder decoder{catalog};
    std::shared_ptr<const SampleLayout> layout;
    std::vector<Value> values;
};

TEST_F(SampleDecoderTest, ASamplePackedBeforeAChangeIsDecodedWithTheOldList) {
    decoder.begin(0, 3, {1});  // LEVEL from tick 3 on
    // The change is made while a sample of tick 9 is still in flight: held = 9, first = 10.
    decoder.begin(9, 10, {0, 2});
    ASSERT_EQ(feed(9, {95, 0}), Fate::decoded);
    EXPECT_EQ(std::get<int64_t>(*value(1)), 95);
    EXPECT_FALSE(value(0));
    ASSERT_EQ(feed(10, {1, 1, 0, 0, 0, 0, 0, 0, 0}), Fate::decoded);
    EXPECT_TRUE(std::get<bool>(*value(0)));
    EXPECT_EQ(std::get<IecTime>(*value(2)), (IecTime{1, 0}));
    EXPECT_FALSE(value(1));
}

TEST_F(SampleDecoderTest, ASampleWhoseSizeDoesNotFitItsListIsDroppedAndCounted) {
    decoder.begin(0, 1, {0, 1});
    EXPECT_EQ(feed(1, {1, 95}), Fate::mismatched);        // one byte short
    EXPECT_EQ(feed(2, {1, 95, 0, 7}), Fate::mismatched);  // one byte too many
    EXPECT_EQ(feed(3, {1, 95, 0}), Fate::decoded);
    EXPECT_EQ(decoder.mismatched(), 2u);
    EXPECT_EQ(decoder.received(), 1u);
}

TEST_F(SampleDecoderTest, TheEmptySampleAtStopIsNotAValue) {
    decoder.begin(0, 1, {1});
    EXPECT_EQ(feed(5, {}), Fate::stop);
    EXPECT_EQ(decoder.mismatched(), 0u);
}

TEST_F(SampleDecoderTest, SamplesWithNothingTracedAreNotCounted) {
    EXPECT_EQ(feed(1, {}), Fate::untraced);  // before any registration
    decoder.begin(0, 2, {});
    EXPECT_EQ(feed(2, {}), Fate::untraced);
    decoder.finish(50);
    EXPECT_EQ(decoder.received(), 0u);
    EXPECT_EQ(decoder.lost(), 0u);
}

TEST_F(SampleDecoderTest, TheCycleOfAStalledChangeIsDroppedNotGuessed) {
    decoder.begin(0, 1, {1});
    // The tick did not move while the section was held at tick 7: a sample of 7 may be of
    // either list, even when its size fits one of them.
    decoder.begin(6, 7, {0}, true);
    EXPECT_EQ(feed(7, {1}), Fate::ambiguous);
    EXPECT_EQ(feed(8, {1}), Fate::decoded);
}

TEST_F(SampleDecoderTest, TicksCompareAcrossTheWrapOfTheCounter) {
    decoder.begin(0xFFFFFFF0u, 0xFFFFFFFEu, {1});
    decoder.begin(1, 2, {0});
    ASSERT_EQ(feed(0xFFFFFFFFu, {7, 0}), Fate::decoded);  // before the change: LEVEL
    ASSERT_EQ(feed(1, {8, 0}), Fate::decoded);
    ASSERT_EQ(feed(2, {1}), Fate::decoded);  // after it: FLAG
    EXPECT_TRUE(std::get<bool>(*value(0)));
}

struct LossCase {
    const char* name;
    std::vector<uint32_t> ticks;  // of the samples received, all of one list from tick 10 on
    uint32_t final_tick;
    uint64_t lost;
};

class LostSamples : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostSamples, CyclesWithoutTheirSampleAreCounted) {
    const Catalog catalog = small_catalog();
    SampleDecoder decoder(catalog);
    std::shared_ptr<const SampleLayout> layout;
    std::vector<Value> values;
    decoder.begin(9, 10, {0});
    for (uint32_t tick : GetParam().ticks) {
        ASSERT_EQ(decoder.decode(tick, Bytes{1}, layout, values), Fate::decoded);
    }
    decoder.finish(GetParam().final_tick);
    EXPECT_EQ(decoder.received(), GetParam().ticks.size());
    EXPECT_EQ(decoder.lost(), GetParam().lost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostSamples,
    ::testing::Values(LossCase{"every cycle", {10, 11, 12, 13}, 13, 0},
                      // the first cycle may have found the section held: not a loss
                      LossCase{"from the one after the change", {11, 12, 13}, 13, 0},
                      LossCase{"gaps", {10, 13, 14, 20}, 20, 2 + 5},
                      LossCase{"cycles after the last sample", {10, 11}, 15, 4},
                      LossCase{"none at all", {}, 15, 5}),
    [](const auto& test) {
        std::string name = test.param.name;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(LostAcrossAChange, TheCycleOfTheChangeItselfIsNotALoss) {
    const Catalog catalog = small_catalog();
    SampleDecoder decoder(catalog);
    std::shared_ptr<const SampleLayout> layout;
    std::vector<Value> values;
    decoder.begin(0, 1, {0});
    for (uint32_t tick = 1; tick <= 4; ++tick) decoder.decode(tick, Bytes{1}, layout, values);
    // Section taken at tick 5 (its cycle found it held) and released at tick 6.
    decoder.begin(5, 6, {1});
    for (uint32_t tick = 7; tick <= 9; ++tick) decoder.decode(tick, Bytes{1, 0}, layout, values);
    decoder.finish(9);
    EXPECT_EQ(decoder.received(), 7u);
    EXPECT_EQ(decoder.lost(), 0u);
}

}  // namespace
}  // namespace tavorin
