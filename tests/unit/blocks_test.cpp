// The library blocks LOGGER, IF_WORD_BOOL, IF_BOOL_WORD and IF_WORD_WORD.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "application/if_blocks.h"
#include "application/logger.h"
#include "runtime/plc_log.h"
#include "tests/support/cells.h"

namespace {

// Clearing the whole value first keeps characters of an earlier, longer message out of the cell.
// The text must fit the 126-character body, as nothing here checks its length before the copy.
void set_message(LOGGER& l, const char* text) {
    l.MESSAGE.value = IEC_STRING{};
    l.MESSAGE.value.len = static_cast<uint8_t>(std::strlen(text));
    std::memcpy(l.MESSAGE.value.body, text, l.MESSAGE.value.len);
}

// The newest message of a level, or "<none>" when the level has none.
std::string newest(uint8_t level) {
    // Messages are numbered from 0, so the newest is count - 1. The string is built from the
    // returned length and needs no terminator in buf.
    uint32_t count = GetLogCount(level);
    if (count == 0) return "<none>";
    char buf[256];
    uint32_t tick, sec, nsec;
    uint32_t n = GetLogMessage(level, count - 1, buf, sizeof buf, &tick, &sec, &nsec);
    return std::string(buf, n);
}

class Logger : public testing::Test {
  protected:
    LOGGER l{};
    // Runs before each test on a fresh block. The message goes in after the init, which gives the
    // cells their starting values.
    void SetUp() override {
        LOGGER_init__(&l, 0);
        set_message(l, "pump started");
    }
    // One call stands for one program cycle. A new log entry takes a call with 0 followed by a
    // call with 1.
    void call(IEC_BOOL req) {
        l.REQ.value = req;
        LOGGER_body__(&l);
    }
};

TEST_F(Logger, HeldRequestLogsOnceUntilACallSeesItFalse) {
    call(1);
    call(1);
    call(1);
    EXPECT_EQ(GetLogCount(2), 1u);  // the initial LEVEL is 2
    EXPECT_EQ(newest(2), "pump started");
    call(0);
    EXPECT_EQ(GetLogCount(2), 1u);
    call(1);
    EXPECT_EQ(GetLogCount(2), 2u);
}

TEST_F(Logger, EmptyMessageLogsZeroBytes) {
    set_message(l, "");
    call(1);
    ASSERT_EQ(GetLogCount(2), 1u);
    char buf[8];
    // The expected return of 0 is just the message length, so tick starts at 77 to reveal whether
    // a record was read at all.
    uint32_t tick = 77, sec = 77, nsec = 77;
    EXPECT_EQ(GetLogMessage(2, 0, buf, sizeof buf, &tick, &sec, &nsec), 0u);
    EXPECT_NE(tick, 77u);  // the record exists: its trailer filled the out values
}

// While EN is 0 the body leaves REQ_PREV at 0, so a REQ that is still 1 counts as a rising edge on
// the first enabled call.
TEST_F(Logger, DisabledBlockKeepsReqPrevSoTheEdgeIsSeenWhenEnabled) {
    l.EN.value = 0;
    call(1);
    EXPECT_EQ(l.ENO.value, 0);
    EXPECT_EQ(l.REQ_PREV.value, 0);
    EXPECT_EQ(GetLogCount(2), 0u);
    l.EN.value = 1;
    call(1);
    EXPECT_EQ(l.ENO.value, 1);
    EXPECT_EQ(GetLogCount(2), 1u);
}

TEST_F(Logger, LevelPassesItsLow8BitsAndLevelsAbove3LogNothing) {
    struct Case {
        IEC_DINT level;
        int ring;  // -1: nothing logged anywhere
    };
    // 258 is 0x102, whose low byte is 2, and 259 gives 3 the same way. -1 becomes 255, which like
    // 4 is above the last level, 3.
    const Case cases[] = {{0, 0}, {3, 3}, {258, 2}, {259, 3}, {4, -1}, {255, -1}, {-1, -1}};
    for (const Case& c : cases) {
        ResetLogCount();
        l.LEVEL.value = c.level;
        // The previous case ended with REQ at 1, so without this call the next one would show no
        // edge and log nothing.
        call(0);
        call(1);
        for (uint8_t level = 0; level < LOG_LEVELS; ++level)
            EXPECT_EQ(GetLogCount(level), c.ring == level ? 1u : 0u) << c.level;
    }
}

TEST_F(Logger, ForcedLengthAbove126IsCutToTheCell) {
    for (char& ch : l.MESSAGE.value.body) ch = 'x';
    force(l.MESSAGE, l.MESSAGE.value);
    // A length byte of 200 claims more than the body holds; the logged text has to stop after 126
    // characters.
    l.MESSAGE.value.len = 200;
    call(1);
    EXPECT_EQ(newest(2), std::string(126, 'x'));
}

// Shared by the three blocks: out is a WORD so that it can hold 0xFFFF as well as a BOOL's 0 or 1.
struct IfCase {
    IEC_WORD in;
    IEC_WORD out;
};

TEST(IfBlocks, InitialThresholdsSelectLowUpToTheLimitInclusive) {
    IF_WORD_BOOL wb{};
    IF_WORD_BOOL_init__(&wb, 0);
    for (IfCase c : {IfCase{0, 1}, {32767, 1}, {32768, 1}, {32769, 0}, {65535, 0}}) {
        wb.IN.value = c.in;
        IF_WORD_BOOL_body__(&wb);
        EXPECT_EQ(wb.OUT.value, c.out) << "IF_WORD_BOOL " << c.in;
        EXPECT_EQ(wb.ENO.value, 1);
    }
    IF_WORD_WORD ww{};
    IF_WORD_WORD_init__(&ww, 0);
    // The limit is one lower than for IF_WORD_BOOL: 32768 already selects the other value here,
    // while there it still gives 1.
    for (IfCase c : {IfCase{0, 0xFFFF}, {32767, 0xFFFF}, {32768, 0}, {65535, 0}}) {
        ww.IN.value = c.in;
        IF_WORD_WORD_body__(&ww);
        EXPECT_EQ(ww.OUT.value, c.out) << "IF_WORD_WORD " << c.in;
    }
    IF_BOOL_WORD bw{};
    IF_BOOL_WORD_init__(&bw, 0);
    for (IfCase c : {IfCase{0, 0}, {1, 0xFFFF}, {2, 0xFFFF}}) {  // any non-zero byte is TRUE
        bw.IN.value = static_cast<IEC_BOOL>(c.in);
        IF_BOOL_WORD_body__(&bw);
        EXPECT_EQ(bw.OUT.value, c.out) << "IF_BOOL_WORD " << c.in;
    }
}

TEST(IfBlocks, ForcedChoiceDrivesOutWhateverTheInput) {
    IF_WORD_WORD ww{};
    IF_WORD_WORD_init__(&ww, 0);
    // 1234 is neither 0 nor 0xFFFF, the two values the selection yields, so it can only come from
    // the force.
    force(ww.CHOICE, IEC_WORD{1234});
    for (int in : {0, 65535}) {
        ww.IN.value = static_cast<IEC_WORD>(in);
        IF_WORD_WORD_body__(&ww);
        EXPECT_EQ(ww.OUT.value, 1234);
    }
    IF_WORD_BOOL wb{};
    IF_WORD_BOOL_init__(&wb, 0);
    force(wb.CHOICE, IEC_BOOL{0});
    wb.IN.value = 0;
    IF_WORD_BOOL_body__(&wb);
    EXPECT_EQ(wb.OUT.value, 0);
    IF_BOOL_WORD bw{};
    IF_BOOL_WORD_init__(&bw, 0);
    force(bw.CHOICE, IEC_WORD{7});
    bw.IN.value = 1;
    IF_BOOL_WORD_body__(&bw);
    EXPECT_EQ(bw.OUT.value, 7);
}

TEST(IfBlocks, DisabledBlockKeepsItsLastOut) {
    IF_WORD_WORD ww{};
    IF_WORD_WORD_init__(&ww, 0);
    ww.IN.value = 5;
    IF_WORD_WORD_body__(&ww);
    ASSERT_EQ(ww.OUT.value, 0xFFFF);
    ww.EN.value = 0;
    // 40000 is above the limit and would turn OUT to 0 if the disabled body still ran the
    // selection.
    ww.IN.value = 40000;
    IF_WORD_WORD_body__(&ww);
    EXPECT_EQ(ww.OUT.value, 0xFFFF);
    EXPECT_EQ(ww.ENO.value, 0);
}

// The second init argument asks for retention. It must set that flag alone and leave the initial
// values as they are without it.
TEST(IfBlocks, InitWithRetainMarksEveryCell) {
    IF_BOOL_WORD bw{};
    IF_BOOL_WORD_init__(&bw, 1);
    EXPECT_EQ(bw.EN.flags, CELL_RETAINED);
    EXPECT_EQ(bw.CHOICE.flags, CELL_RETAINED);
    EXPECT_EQ(bw.IF_TRUE.value, 0xFFFF);
    LOGGER l{};
    LOGGER_init__(&l, 1);
    EXPECT_EQ(l.LEVEL.value, 2);
    EXPECT_EQ(l.REQ_PREV.flags, CELL_RETAINED);
}

}  // namespace
