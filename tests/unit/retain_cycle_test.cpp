// The save cycle and the restore, with the PLC running on the platform test double: the manual
// timer runs one cycle at a time and the wall clock is set by the test.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "debugger/plc_debugger.h"
#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"
#include "runtime/plc_retain.h"
#include "tests/support/plc_test.h"
#include "tests/support/retain_fault_layer.h"
#include "tests/support/retain_files.h"

namespace {

constexpr int64_t kStart = 1700000000;

class RetainCycle : public PlcTest {
  protected:
    void SetUp() override {
        PlcTest::SetUp();
        tvt_clock_set(kStart, 0);
        fault_layer_install();
        PLC_ID = id_;
    }
    void TearDown() override {
        stop_if_started();
        fault_layer_uninstall();
        PLC_ID = nullptr;
        PlcTest::TearDown();
    }
    // Marks the chosen entries retained, as a generated init with retain TRUE would.
    void retain(std::initializer_list<uint32_t> indices) {
        for (uint32_t i : indices) {
            const DebugVarDesc& d = dbgvardsc[i];
            std::atomic_ref<uint8_t>(static_cast<uint8_t*>(d.ptr)[TypeCodeSize(d.type)])
                .fetch_or(CELL_RETAINED);
        }
    }
    int saves() {
        int n = 0;
        for (const FileCall& c : fault_layer_calls()) n += c.name == "open" && c.mode == "wb+";
        return n;
    }
    Bytes identity() const { return {0x01, 0x02, 0xA0, 0xB0}; }

    char id_[9] = "0102A0B0";
};

}  // namespace

TEST_F(RetainCycle, SavesFirstCycleThenAfterMoreThanOneSecondAndInTheLastCycle) {
    retain({4, 16, 33});
    ASSERT_EQ(start(), 0);
    cycle();
    EXPECT_EQ(saves(), 1) << "first cycle after a start";
    for (int i = 0; i < 49; ++i) {
        tvt_clock_advance_ms(20);
        cycle();
    }
    tvt_clock_advance_ms(20);  // exactly 1.000 s since the save
    cycle();
    EXPECT_EQ(saves(), 1);
    tvt_clock_advance_ms(1);
    cycle();
    EXPECT_EQ(saves(), 2) << "1.001 s since the save";
    cycle();
    EXPECT_EQ(saves(), 2);
    stop();
    EXPECT_EQ(saves(), 3) << "the last cycle saves even right after a save";

    const auto file = read_file(rb_file);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 12u + 4u + 18u);
    EXPECT_EQ(le32_at(*file, file->size() - 4), zlib_crc(*file, file->size() - 4));
    EXPECT_TRUE(parse_retain_file(*file, identity(), 18));
}

TEST_F(RetainCycle, ValuesRetainedOutOfTableOrderStillLandAtTheirOffsets) {
    retain({4, 16, 33});  // 18 bytes of data
    ASSERT_EQ(start(), 0);
    cycle();
    // A save made by hand, with the values given backwards: each one is placed by its offset,
    // not after the one written before it.
    tvt_clock_advance_ms(1001);
    InValidateRetainBuffer();
    const Bytes tail{'y', 'z'}, head{'a', 'b'}, middle(14, 'm');
    EXPECT_EQ(Retain(16, 2, tail.data()), 1);
    EXPECT_EQ(Retain(2, 14, middle.data()), 1);
    EXPECT_EQ(Retain(0, 2, head.data()), 1);
    ValidateRetainBuffer();
    const auto file = read_file(rb_file);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 12u + 4u + 18u);
    Bytes data(file->begin() + 12, file->begin() + 30);
    Bytes want = head;
    want.insert(want.end(), middle.begin(), middle.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(data, want);
}

TEST_F(RetainCycle, NewStartRestoresExactlyWhatWasSavedAndNothingElse) {
    retain({0, 4, 6, 16, 33});
    ASSERT_EQ(start(), 0);
    cycle();
    const IEC_UINT level = 95;
    suspendDebug(0);
    RegisterDebugVariable(4, &level);  // window A: OUT_A and TOF2 change
    resumeDebug();
    iec_relaxed_store(RES0__INSTANCE0.SPARE_2.value, IEC_UINT{777});
    for (int i = 0; i < 10; ++i) {
        tvt_clock_advance_ms(20);
        cycle();
    }
    stop();
    const auto file = read_file(rb_file);
    ASSERT_TRUE(file);
    const auto parsed = parse_retain_file(*file, identity(), 21);
    ASSERT_TRUE(parsed);

    ResetDebugVariables();
    LUMORAK initial{};
    LUMORAK_init__(&initial, 0);
    ASSERT_EQ(start(), 0);
    // Before the first cycle: the retained entries hold the saved bytes, in table order.
    size_t at = 0;
    for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
        const DebugVarDesc& d = dbgvardsc[i];
        const uint32_t n = TypeCodeSize(d.type);
        const auto* now = static_cast<const uint8_t*>(d.ptr);
        const auto* init = reinterpret_cast<const uint8_t*>(&initial) +
                           (static_cast<const uint8_t*>(d.ptr) -
                            reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0));
        const bool retained = flags_of_entry(i) & CELL_RETAINED;
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t expected = retained ? parsed->data[at + k] : init[k];
            EXPECT_EQ(iec_relaxed_load(now[k]), expected) << "entry " << i << " byte " << k;
        }
        if (retained) at += n;
    }
    EXPECT_EQ(at, 21u);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVEL_IN), 95);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.SPARE_2), 777);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_A), 1);
}

TEST_F(RetainCycle, ClockSetBackSuppressesSavesUntilPastTheLastSave) {
    retain({5});
    ASSERT_EQ(start(), 0);
    cycle();
    ASSERT_EQ(saves(), 1);
    tvt_clock_set(kStart - 3600, 0);
    for (int i = 0; i < 5; ++i) cycle();
    tvt_clock_set(kStart + 1, 0);
    cycle();
    EXPECT_EQ(saves(), 1);
    tvt_clock_set(kStart + 1, 1);
    cycle();
    EXPECT_EQ(saves(), 2);
    tvt_clock_set(kStart - 3600, 0);
    stop();
    EXPECT_EQ(saves(), 3) << "the last cycle saves regardless of the clock";
}

TEST_F(RetainCycle, RestoreStreamIsClosedByTheFirstCycleEvenWithoutASave) {
    retain({5, 6});
    ASSERT_EQ(start(), 0);
    cycle();
    stop();
    const auto before = read_file(rb_file);
    ASSERT_TRUE(before);
    const int saved = saves();

    ASSERT_EQ(start(), 0);  // the clock has not moved since the last save
    EXPECT_NE(retain_buffer, nullptr) << "left open for the restore";
    EXPECT_EQ(fault_layer_open_streams(), 1);
    cycle();
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(fault_layer_open_streams(), 0);
    EXPECT_EQ(saves(), saved);
    EXPECT_EQ(read_file(rb_file), before);
}

TEST_F(RetainCycle, InvalidFileAtStartKeepsDefaultsLogsAndWritesAFreshFile) {
    retain({4, 5});
    write_file(rb_file, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(GetLogCount(1), 1u);
    char text[64];
    uint32_t tick, sec, nsec;
    ASSERT_EQ(GetLogMessage(1, 0, text, sizeof text, &tick, &sec, &nsec), 38u);
    EXPECT_STREQ(text, "RETAIN memory invalid - defaults used");
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVEL_IN), 0);
    cycle();
    const auto file = read_file(rb_file);
    ASSERT_TRUE(file);
    EXPECT_TRUE(parse_retain_file(*file, identity(), 4));
}

TEST_F(RetainCycle, FailedCreateIsReportedAndRetriedASecondLater) {
    retain({4});
    ASSERT_EQ(start(), 0);
    cycle();
    ASSERT_EQ(saves(), 1);
    tvt_clock_advance_ms(1500);
    fault_layer_arm(FaultKind::fail, TvtEntry::file_open, 1);
    ::testing::internal::CaptureStderr();
    cycle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to create retain file : retain_buffer_file\n");
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(saves(), 2) << "attempts";
    tvt_clock_advance_ms(500);
    cycle();
    EXPECT_EQ(saves(), 2) << "a second after the failed attempt, not before";
    tvt_clock_advance_ms(501);
    cycle();
    EXPECT_EQ(saves(), 3);
    // The last complete file was kept as the backup by the failed attempt's move.
    EXPECT_TRUE(parse_retain_file(*read_file(rb_file_bckp), identity(), 2));
    EXPECT_TRUE(parse_retain_file(*read_file(rb_file), identity(), 2));
}

// The saves of a run never move a file of another build to the backup name: with the current
// file of another identity and this build's own backup, the saves rewrite the current file and
// the backup stays this build's until a save of this run is complete.
TEST_F(RetainCycle, AFileOfAnotherIdentityIsNeverRotatedIntoTheBackup) {
    retain({4});
    const Bytes own = make_retain_file(identity(), {0x34, 0x12});
    write_file(rb_file, make_retain_file({0x00, 0xFF}, {0x99, 0x99}));
    write_file(rb_file_bckp, own);
    ASSERT_EQ(start(), 0);
    cycle();
    EXPECT_EQ(read_file(rb_file_bckp), own) << "the backup was replaced by the other build's file";
    tvt_clock_advance_ms(1500);
    cycle();
    // Now the backup is this run's first save, never the other identity's bytes.
    const auto backup = parse_retain_file(*read_file(rb_file_bckp), identity(), 2);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->data, (Bytes{0x34, 0x12})) << "restored from the backup and saved";
}

// What the host learns of each save: the step that failed with its error code, the count of
// failed saves, and the time of the latest complete one.
TEST_F(RetainCycle, EachSaveReportsItsResultForTheHost) {
    struct Case {
        const char* name;
        TvtEntry entry;
        uint32_t step;
    } cases[] = {
        {"create", TvtEntry::file_open, TV_RETAIN_STEP_CREATE},
        {"write", TvtEntry::file_write, TV_RETAIN_STEP_WRITE},
        {"close", TvtEntry::file_close, TV_RETAIN_STEP_CLOSE},
    };
    retain({4});
    ASSERT_EQ(start(), 0);
    cycle();
    uint32_t step = 99;
    uint32_t failures_before = 0;
    int64_t good_ms = 0;
    ASSERT_EQ(tavorin_retain_save_result(&step, &failures_before, &good_ms), 0);
    EXPECT_EQ(step, TV_RETAIN_STEP_NONE);
    EXPECT_EQ(good_ms, kStart * 1000) << "the first save's wall time";
    uint32_t expected_failures = failures_before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvt_clock_advance_ms(1500);
        fault_layer_arm(FaultKind::fail, c.entry, 1);
        ::testing::internal::CaptureStderr();
        cycle();
        ::testing::internal::GetCapturedStderr();
        uint32_t failures = 0;
        int64_t ms = 0;
        EXPECT_EQ(tavorin_retain_save_result(&step, &failures, &ms), EIO);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(failures, ++expected_failures);
        EXPECT_EQ(ms, good_ms) << "the latest complete save stays the one before";
        // The next save is complete again.
        tvt_clock_advance_ms(1500);
        cycle();
        EXPECT_EQ(tavorin_retain_save_result(&step, &failures, &ms), 0);
        EXPECT_EQ(step, TV_RETAIN_STEP_NONE);
        EXPECT_EQ(failures, expected_failures);
        EXPECT_GT(ms, good_ms);
        good_ms = ms;
    }
    EXPECT_EQ(tavorin_retain_save_result(nullptr, nullptr, nullptr), 0) << "null pointers";
}

class RetainNothing : public RetainCycle {};

TEST_F(RetainNothing, RunTouchesNoFileAndLogsNothing) {
    write_file(rb_file, {9, 9, 9});
    ASSERT_EQ(start(), 0);
    for (int i = 0; i < 5; ++i) {
        tvt_clock_advance_ms(2000);
        cycle();
    }
    stop();
    EXPECT_TRUE(fault_layer_calls().empty());
    EXPECT_EQ(GetLogCount(1), 0u);
    fault_layer_reset_record();
    EXPECT_EQ(RetainSaveNeeded(), 0);
    EXPECT_EQ(fault_layer_clock_reads(), 0) << "no clock reading when nothing is retained";
}

TEST_F(RetainCycle, IdentityThatCannotBeAllocatedStillStartsAndTouchesNoFile) {
    retain({4, 5});
    const Bytes file = make_retain_file(identity(), Bytes(4, 0x42));
    write_file(rb_file, file);
    fault_layer_reset_record();
    tvt_fail_every(TvtEntry::mem_alloc, ENOMEM);
    ASSERT_EQ(start(), 0);
    tvt_fail(TvtEntry::mem_alloc, 0, 0);
    for (int i = 0; i < 3; ++i) {
        tvt_clock_advance_ms(1500);
        cycle();
    }
    stop();
    EXPECT_TRUE(fault_layer_calls().empty());
    EXPECT_EQ(read_file(rb_file), file);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVEL_IN), 0) << "not restored";
    ASSERT_EQ(GetLogCount(1), 1u);
    char text[64];
    uint32_t tick, sec, nsec;
    ASSERT_EQ(GetLogMessage(1, 0, text, sizeof text, &tick, &sec, &nsec), 31u);
    EXPECT_STREQ(text, "RETAIN disabled: out of memory");
}

// Every stop releases the identity; one that follows a stop or a failed start finds it
// released and must not release it again.
TEST_F(RetainCycle, StopTwiceAndStopAfterAFailedRestartReleaseTheIdentityOnce) {
    retain({4});
    ASSERT_EQ(start(), 0);
    cycle();
    stop();
    stopPLC();
    EXPECT_EQ(retain_info.hash, nullptr);
    tvt_fail(TvtEntry::thread_create, 1, 11);
    EXPECT_EQ(start(), 1);
    EXPECT_NE(retain_info.hash, nullptr);
    EXPECT_NE(retain_buffer, nullptr) << "the restore stream, which no cycle closes";
    stop();
    EXPECT_EQ(retain_info.hash, nullptr);
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(fault_layer_open_streams(), 0);
    stopPLC();
}
