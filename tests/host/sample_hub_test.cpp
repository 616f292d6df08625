// The sample hub: every reader sees the same samples at its own pace, a sample stays whole for a
// reader that holds it after the hub has dropped it, a waiting reader wakes on publish and on
// close; and, paced by one reader, publish waits for that reader rather than drop a sample it
// has not taken.
#include "host/debug/sample_hub.h"

// GCC 12 with the sanitizers takes the string alternative of a std::variant assigned an integer
// for uninitialised (a false -Wmaybe-uninitialized in libstdc++'s variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tavorin {
namespace {

DecodedSample sample(uint64_t seq) {
    return DecodedSample::of(seq, static_cast<uint32_t>(seq), {});
}

std::vector<uint64_t> seqs(const std::vector<std::shared_ptr<const DecodedSample>>& samples) {
    std::vector<uint64_t> out;
    for (const auto& s : samples) out.push_back(s->seq);
    return out;
}

TEST(SampleHubFanOut, EveryReaderTakesWhatIsNewForItAndNoReaderTakesFromAnother) {
    SampleHub hub(4);
    EXPECT_EQ(hub.latest(), nullptr);
    EXPECT_TRUE(hub.wait_all_newer(0, std::chrono::milliseconds(0)).empty());
    for (uint64_t seq = 1; seq <= 3; ++seq) hub.publish(sample(seq));
    // A reader that is up to date, one a sample behind, and one that has seen nothing: each
    // gets its own share, and reading leaves the hub as it was for the others.
    EXPECT_EQ(seqs(hub.wait_all_newer(3, std::chrono::milliseconds(0))), std::vector<uint64_t>{});
    EXPECT_EQ(seqs(hub.wait_all_newer(2, std::chrono::milliseconds(0))), std::vector<uint64_t>{3});
    EXPECT_EQ(seqs(hub.wait_all_newer(0, std::chrono::milliseconds(0))),
              (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(hub.latest()->seq, 3u);
    EXPECT_EQ(hub.wait_newer(1, std::chrono::milliseconds(0))->seq, 3u);  // the latest, not 2
    EXPECT_EQ(hub.wait_newer(3, std::chrono::milliseconds(0)), nullptr);
    // A reader that fell more than the hub keeps behind sees the gap.
    for (uint64_t seq = 4; seq <= 9; ++seq) hub.publish(sample(seq));
    EXPECT_EQ(seqs(hub.wait_all_newer(2, std::chrono::milliseconds(0))),
              (std::vector<uint64_t>{6, 7, 8, 9}));
}

TEST(SampleHubFanOut, ASampleStaysWholeForAReaderThatHoldsItAfterTheHubDroppedIt) {
    SampleHub hub(1);
    hub.publish(DecodedSample::of(1, 1, {{0, Value{true}}, {2, Value{int64_t{42}}}}));
    const auto held = hub.latest();
    // The traced set changes: the next samples hold other variables.
    for (uint64_t seq = 2; seq <= 50; ++seq) {
        hub.publish(DecodedSample::of(seq, static_cast<uint32_t>(seq),
                                      {{1, Value{static_cast<int64_t>(seq)}}}));
    }
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->seq, 1u);
    EXPECT_EQ(held->value_of(0), Value{true});
    EXPECT_FALSE(held->find(1));
    EXPECT_EQ(held->value_of(2), Value{int64_t{42}});
    EXPECT_EQ(hub.latest()->value_of(1), Value{int64_t{50}});
    EXPECT_FALSE(hub.latest()->find(0));
}

TEST(SampleHubFanOut, WaitingReadersWakeOnAPublishAndOnClose) {
    SampleHub hub(8);
    hub.publish(sample(1));
    constexpr int kReaders = 4;
    std::vector<uint64_t> got(kReaders, 0);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            const auto s = hub.wait_newer(1, std::chrono::seconds(60));
            got[static_cast<std::size_t>(r)] = s ? s->seq : 0;
        });
    }
    hub.publish(sample(2));
    for (auto& t : readers) t.join();  // a reader never woken returns empty after a minute
    EXPECT_EQ(got, std::vector<uint64_t>(kReaders, 2));

    auto none = std::make_shared<const DecodedSample>(sample(99));  // the wait must clear it
    std::thread waiter([&] { none = hub.wait_newer(2, std::chrono::seconds(60)); });
    hub.close();
    waiter.join();
    EXPECT_EQ(none, nullptr) << "closed with nothing newer";
    // Once closed, a wait returns at once with what there is.
    EXPECT_EQ(hub.wait_all_newer(0, std::chrono::seconds(60)).size(), 2u);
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
