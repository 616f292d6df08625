// The log reader against the module's own log rings, linked in.
#include "host/log/log_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/plc_log.h"

namespace tavorin {
namespace {

// Wraps the linked-in log functions in a Module, so that LogReader reads the same rings the tests
// write with log(). poll() collects what is new, and since() returns the collected entries after a
// sequence number. The rings outlive each test, so the fixture resets them first.
Module log_module() {
    Exports api{};
    api.log.LogMessage = [](uint8_t level, const char* buf, uint32_t size) {
        return ::LogMessage(level, buf, size);
    };
    api.log.GetLogCount = ::GetLogCount;
    api.log.GetLogMessage = ::GetLogMessage;
    return Module(api, "linked");
}

void log(uint8_t level, const std::string& text) {
    LogMessage(level, text.data(), static_cast<uint32_t>(text.size()));
}

std::vector<std::string> texts(const std::vector<LogEntry>& entries) {
    std::vector<std::string> out;
    for (const LogEntry& e : entries) out.push_back(e.text);
    return out;
}

// reader is built from module, so module must stay declared before it.
class LogReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetLogCount(); }
    Module module = log_module();
    LogReader reader{module, false};
};

TEST_F(LogReaderTest, ReadsEveryLevelWithItsNameAndKeepsTheOrderRead) {
    // The text has 37 characters; the explicit 38 takes in the NUL, which the reader must drop for
    // the comparison below to hold.
    log(1, std::string("RETAIN memory invalid - defaults used", 38));  // with its NUL
    log(2, "pump on");
    log(3, "step 4");
    log(0, "overheat");
    reader.poll();
    const auto entries = reader.since(0);
    ASSERT_EQ(entries.size(), 4u);
    // The order between levels is left open; only the numbering, 1 to 4 without gaps, is fixed.
    EXPECT_THAT(texts(entries),
                ::testing::UnorderedElementsAre("RETAIN memory invalid - defaults used", "pump on",
                                                "step 4", "overheat"));
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].seq, i + 1);
    // A lower level number is more serious, so the filter keeps levels 0 and 1.
    EXPECT_EQ(reader.since(0, LogLevel::warning).size(), 2u);  // critical and warning
    EXPECT_EQ(reader.messages_read(), 4u);
    EXPECT_EQ(reader.messages_lost(), 0u);
    EXPECT_STREQ(level_name(LogLevel::info), "info");
}

TEST_F(LogReaderTest, AnEmptyMessageIsReadNotTakenForALostOne) {
    log(2, "");
    log(2, "after");
    reader.poll();
    EXPECT_THAT(texts(reader.since(0)), ::testing::ElementsAre("", "after"));
    EXPECT_EQ(reader.messages_lost(), 0u);
}

TEST_F(LogReaderTest, MessagesOverwrittenBeforeTheyWereReadAreReportedAsACount) {
    log(2, "first");
    reader.poll();
    // 16384 bytes hold 136 records of 100 + 20 bytes: most of these 1000 are gone.
    for (int i = 0; i < 1000; ++i) log(2, std::string(100, static_cast<char>('a' + i % 26)));
    reader.poll();
    // Skips "first", which has sequence number 1, so the loss notice must come ahead of the
    // surviving messages.
    const auto entries = reader.since(1);
    ASSERT_FALSE(entries.empty());
    ASSERT_TRUE(entries.front().lost_notice);
    const uint64_t lost = reader.messages_lost();
    // About 136 of the 1000 survive, so roughly 864 are lost; the bound leaves some slack.
    EXPECT_GT(lost, 800u);
    EXPECT_EQ(entries.front().text, std::to_string(lost) + " messages lost at level info");
    // entries includes the notice itself, hence the -1: with 136 survivors, 864 + 137 - 1 is 1000.
    EXPECT_EQ(lost + entries.size() - 1, 1000u) << "every message read or counted lost";
    EXPECT_EQ(reader.messages_read(), 1 + entries.size() - 1);
}

TEST_F(LogReaderTest, AfterTheCountsAreResetNumberingStartsAgain) {
    log(2, "one");
    log(2, "two");
    reader.poll();
    // The count now drops from 2 to 1 with the next message, below what the reader has already
    // seen. It must notice this and read on, keeping the entries it holds.
    ResetLogCount();
    log(2, "after");
    reader.poll();
    EXPECT_THAT(texts(reader.since(0)), ::testing::ElementsAre("one", "two", "after"));
}

TEST_F(LogReaderTest, StopReadsWhatArrivedSinceTheLastRound) {
    reader.start();
    log(0, "last words");
    // Whether or not a background round saw the message, it must be there once stop() returns, so
    // the test needs no waiting.
    reader.stop();
    EXPECT_THAT(texts(reader.since(0)), ::testing::Contains("last words"));
}

}  // namespace
}  // namespace tavorin
