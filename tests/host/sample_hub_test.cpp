// The sample hub paced by one reader: publish waits for that reader rather than drop a sample
// it has not taken.
#include "host/debug/sample_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavorin {
namespace {

DecodedSample sample(uint64_t seq) {
    return DecodedSample{seq, static_cast<uint32_t>(seq), std::chrono::system_clock::now(), {}};
}

TEST(SampleHubPacing, PublishWaitsForThePacingReaderInsteadOfDropping) {
    SampleHub hub(2);
    hub.pace_by_reader(std::chrono::seconds(60));
    hub.publish(sample(1));
    hub.publish(sample(2));
    std::thread publisher([&hub] { hub.publish(sample(3)); });
    // The hub is full and the reader has taken nothing: the third sample waits.
    EXPECT_EQ(hub.wait_newer(2, std::chrono::milliseconds(200)), nullptr);
    hub.taken(1);
    const auto third = hub.wait_newer(2, std::chrono::seconds(60));
    publisher.join();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->seq, 3u);
    const auto kept = hub.wait_all_newer(0, std::chrono::milliseconds(0));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.front()->seq, 2u);  // only the sample the reader had taken was dropped
}

TEST(SampleHubPacing, CloseReleasesAWaitingPublisher) {
    SampleHub hub(1);
    hub.pace_by_reader(std::chrono::seconds(60));
    hub.publish(sample(1));
    std::thread publisher([&hub] { hub.publish(sample(2)); });
    hub.close();
    publisher.join();  // would take the whole minute without the close
    EXPECT_TRUE(hub.closed());
}

TEST(SampleHubPacing, WithoutAPacingReaderTheOldestIsDropped) {
    SampleHub hub(2);
    for (uint64_t seq = 1; seq <= 3; ++seq) hub.publish(sample(seq));
    const auto kept = hub.wait_all_newer(0, std::chrono::milliseconds(0));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.front()->seq, 2u);
}

}  // namespace
}  // namespace tavorin
