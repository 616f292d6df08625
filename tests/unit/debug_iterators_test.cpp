// The debug and retain iterators on synthetic plain, pointer and output entries, registrations
// on the table, and the kept forced values that hold a force against the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "debugger/debug_table.h"
#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_retain.h"
#include "tests/support/cells.h"
#include "tests/support/retain_files.h"

namespace {

uint32_t sample_size() {
    return static_cast<uint32_t>(buffer_cursor - debug_buffer);
}

// Opens a scratch file as the file being saved, data area at offset 8.
class IteratorFile : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        retain_buffer = tv_platform->file_open("save", "wb+");
        ASSERT_NE(retain_buffer, nullptr);
        retain_info.header_offset = 8;
        retain_offset = 0;
        buffer_cursor = debug_buffer;
    }
    void TearDown() override {
        if (retain_buffer) tv_platform->file_close(retain_buffer);
        retain_buffer = nullptr;
        ScratchDirTest::TearDown();
    }
    Bytes saved() {
        tv_platform->file_close(retain_buffer);
        retain_buffer = nullptr;
        auto b = read_file("save");
        return b ? Bytes(b->begin() + 8, b->end()) : Bytes{};
    }
};

}  // namespace

TEST_F(IteratorFile, ForcedOutputIsCopiedIntoItsStorageWithAndWithoutASample) {
    IEC_UINT storage = 7;
    PointerCell<IEC_UINT> out{&storage, CELL_TRACED | CELL_FORCED, 42};
    const DebugVarDesc d{&out, UINT_ENUM + TYPE_CODE_OUTPUT_BASE};

    RetainIterator(&d);  // a cycle without a sample
    EXPECT_EQ(storage, 42);
    EXPECT_EQ(sample_size(), 0u);

    storage = 7;
    DebugIterator(&d);  // a cycle with one
    EXPECT_EQ(storage, 42);
    ASSERT_EQ(sample_size(), 2u);
    IEC_UINT sampled;
    std::memcpy(&sampled, debug_buffer, 2);
    EXPECT_EQ(sampled, 42) << "the sample shows the forced value";
}

TEST_F(IteratorFile, OnlyForcedTracedOutputsAreCopied) {
    IEC_UINT storage = 7;
    PointerCell<IEC_UINT> cell{&storage, CELL_TRACED | CELL_FORCED, 42};
    const DebugVarDesc pointer{&cell, UINT_ENUM + TYPE_CODE_POINTER_BASE};
    RetainIterator(&pointer);
    DebugIterator(&pointer);
    EXPECT_EQ(storage, 7) << "a forced pointer variant keeps its storage";

    cell.flags = CELL_TRACED;
    const DebugVarDesc output{&cell, UINT_ENUM + TYPE_CODE_OUTPUT_BASE};
    RetainIterator(&output);
    DebugIterator(&output);
    EXPECT_EQ(storage, 7) << "an output that is only traced";
}

TEST_F(IteratorFile, RetainedForcedEntriesSaveWhatTheyHold) {
    IEC_UINT out_storage = 1, ptr_storage = 2;
    PointerCell<IEC_UINT> out{&out_storage, CELL_TRACED | CELL_FORCED | CELL_RETAINED, 0x1111};
    PointerCell<IEC_UINT> ptr{&ptr_storage, CELL_TRACED | CELL_FORCED | CELL_RETAINED, 0x2222};
    ValueCell<IEC_UINT> plain{0x3333, CELL_TRACED | CELL_FORCED | CELL_RETAINED};
    const DebugVarDesc entries[] = {{&out, UINT_ENUM + TYPE_CODE_OUTPUT_BASE},
                                    {&ptr, UINT_ENUM + TYPE_CODE_POINTER_BASE},
                                    {&plain, UINT_ENUM}};
    for (const DebugVarDesc& d : entries) RetainIterator(&d);
    EXPECT_EQ(retain_offset, 6u);
    // The output with its forced value, the pointer variant with its storage, the plain cell
    // with its value field.
    EXPECT_EQ(saved(), (Bytes{0x11, 0x11, 0x02, 0x00, 0x33, 0x33}));
}

TEST_F(IteratorFile, StringSamplesItsLengthPlusOneAndRetainsAll127Bytes) {
    ValueCell<IEC_STRING> s{make_string("hello"), CELL_TRACED | CELL_RETAINED};
    const DebugVarDesc d{&s, STRING_ENUM};
    retain_size = 0;
    GetRetainSizeIterator(&d);
    EXPECT_EQ(retain_size, 127u);

    DebugIterator(&d);
    EXPECT_EQ(sample_size(), 6u);
    EXPECT_EQ(Bytes(debug_buffer, debug_buffer + 6), (Bytes{5, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(retain_offset, 127u);
    const Bytes file = saved();
    ASSERT_EQ(file.size(), 127u);
    EXPECT_EQ(std::memcmp(file.data(), &s.value, 127), 0);
}

TEST_F(IteratorFile, ForcedLengthAbove126SamplesAs126Characters) {
    ValueCell<IEC_STRING> s{make_string("x", 250), CELL_TRACED | CELL_FORCED};
    const DebugVarDesc d{&s, STRING_ENUM};
    DebugIterator(&d);
    EXPECT_EQ(sample_size(), 127u);
    EXPECT_EQ(debug_buffer[0], 126) << "the sample's length byte says what it carries";
}

// A host forcing a traced STRING while the tick thread packs it: every sample's length byte
// matches the number of characters packed with it, whichever force the sample shows.
TEST_F(IteratorFile, StringForcedDuringPackingKeepsItsLengthAndCharactersTogether) {
    ValueCell<IEC_STRING> s{make_string("abc"), CELL_TRACED | CELL_FORCED};
    const DebugVarDesc d{&s, STRING_ENUM};
    std::atomic<bool> stop{false};
    std::atomic<bool> forcing{false};
    std::thread host([&] {
        forcing.store(true);
        for (uint8_t len = 3; !stop.load(std::memory_order_relaxed); len = len == 3 ? 100 : 3) {
            iec_relaxed_store(s.value.len, len);
        }
    });
    while (!forcing.load()) std::this_thread::yield();
    // The race is narrow: many packings, bounded in time so that slow builds stay quick.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int mismatches = 0;
    for (int i = 0; i < 5000000 && mismatches == 0; ++i) {
        if (i % 4096 == 0 && std::chrono::steady_clock::now() > until) break;
        buffer_cursor = debug_buffer;
        DebugIterator(&d);
        mismatches += sample_size() != uint32_t{debug_buffer[0]} + 1;
    }
    stop.store(true);
    host.join();
    EXPECT_EQ(mismatches, 0);
}

TEST_F(IteratorFile, SampleNeverRunsPastTheBuffer) {
    ValueCell<IEC_STRING> a{make_string("a", 100), CELL_TRACED};
    ValueCell<IEC_STRING> b{make_string("b", 100), CELL_TRACED};
    ValueCell<IEC_BOOL> c{1, CELL_TRACED};
    const DebugVarDesc entries[] = {{&a, STRING_ENUM}, {&b, STRING_ENUM}, {&c, BOOL_ENUM}};
    for (const DebugVarDesc& d : entries) DebugIterator(&d);
    EXPECT_EQ(sample_size(), 102u) << "the second STRING does not fit and is left out";
}

TEST_F(IteratorFile, RestoreLandsInTheStorageNotTheForcedValue) {
    const Bytes data{0xAB, 0xCD, 0x01};
    ASSERT_EQ(tv_platform->file_write("12345678", 8, 1, retain_buffer), 1u);
    ASSERT_EQ(tv_platform->file_write(data.data(), 3, 1, retain_buffer), 1u);
    IEC_UINT storage = 0;
    PointerCell<IEC_UINT> cell{&storage, CELL_RETAINED | CELL_FORCED | CELL_TRACED, 0x7777};
    ValueCell<IEC_BOOL> flag{0, CELL_RETAINED};
    ValueCell<IEC_BOOL> untouched{0, 0};
    const DebugVarDesc entries[] = {
        {&cell, UINT_ENUM + TYPE_CODE_OUTPUT_BASE}, {&untouched, BOOL_ENUM}, {&flag, BOOL_ENUM}};
    for (const DebugVarDesc& d : entries) RemindIterator(&d);
    EXPECT_EQ(storage, 0xCDAB);
    EXPECT_EQ(cell.fvalue, 0x7777);
    EXPECT_EQ(flag.value, 1);
    EXPECT_EQ(untouched.value, 0);
    EXPECT_EQ(retain_offset, 3u);
}

TEST(DebugIterator, UntracedUnretainedEntriesAreSkipped) {
    buffer_cursor = debug_buffer;
    IEC_UINT storage = 7;
    PointerCell<IEC_UINT> out{&storage, CELL_FORCED, 42};  // forced without traced: not a force
    const DebugVarDesc entries[] = {{&out, UINT_ENUM + TYPE_CODE_OUTPUT_BASE}, {&out, 60}};
    for (const DebugVarDesc& d : entries) {
        DebugIterator(&d);
        RetainIterator(&d);
    }
    EXPECT_EQ(sample_size(), 0u);
    EXPECT_EQ(storage, 7);
}

// ---- Registrations on the table -----------------------------------------------------------------

TEST(Registration, ForcedVariableHoldsAgainstTheProgramUntilReset) {
    const IEC_BOOL on = 1;
    RegisterDebugVariable(0, &on);
    EXPECT_EQ(flags_of_entry(0), CELL_TRACED | CELL_FORCED);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_A), 1) << "at once";
    LUMORAK_body__(&RES0__INSTANCE0);  // would assign FALSE: LEVEL_IN 0 is in no window
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_A), 1);

    RegisterDebugVariable(0, nullptr);
    EXPECT_EQ(flags_of_entry(0), CELL_TRACED | CELL_FORCED) << "registering again keeps it forced";

    ResetDebugVariables();
    EXPECT_EQ(flags_of_entry(0), 0);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_A), 1) << "the value stays";
    LUMORAK_body__(&RES0__INSTANCE0);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_A), 0) << "until the program assigns it";
}

TEST(Registration, ForceCopiesTheWholeValueOfEachType) {
    const IEC_TIME pt{3, 250000000};
    const IEC_SINT phase = -5;
    const IEC_UINT level = 0xBEEF;
    RegisterDebugVariable(31, &pt);
    RegisterDebugVariable(34, &phase);
    RegisterDebugVariable(4, &level);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.TOF2.PT).tv_sec, 3);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.TOF2.PT).tv_nsec, 250000000);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.TOF2.PHASE), -5);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVEL_IN), 0xBEEF);
}

TEST(Registration, IndicesOutsideTheTableChangeNothing) {
    const Bytes before(reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0),
                       reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0 + 1));
    const IEC_TIME big{0x7F7F7F7F, 0x7F7F7F7F};
    for (int idx : {-1, 47, 48, 1000, INT_MAX, INT_MIN}) {
        RegisterDebugVariable(idx, &big);
        RegisterDebugVariable(idx, nullptr);
    }
    const Bytes after(reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0),
                      reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0 + 1));
    EXPECT_EQ(before, after);
}

TEST(Registration, ResetKeepsRetained) {
    retain_all_variables();
    RegisterDebugVariable(5, nullptr);
    ResetDebugVariables();
    for (uint32_t i = 0; i < dbgvardsc_count; ++i) EXPECT_EQ(flags_of_entry(i), CELL_RETAINED);
}

// ---- Kept forced values
// --------------------------------------------------------------------------

// The program read OUT_A's flags before the host forced it and assigned right after: the cell
// is flagged forced but holds the program's value. The next per-cycle pass restores the force.
TEST(ForceShadow, ProgramAssignmentRacingTheForceIsUndoneByTheNextPass) {
    const IEC_BOOL on = 1;
    RegisterDebugVariable(0, &on);
    iec_relaxed_store(RES0__INSTANCE0.OUT_A.value, IEC_BOOL{0});  // the late assignment
    __publish_debug();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_A), 1);
}

TEST(ForceShadow, RestartGivesBackForcedValuesTheInitOverwrote) {
    const IEC_UINT level = 95;
    RegisterDebugVariable(4, &level);
    config_init__();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVEL_IN), 0);
    __init_debug();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVEL_IN), 95);
    __cleanup_debug();
}

TEST(ForceShadow, ResetVariableIsNotForcedAgain) {
    const IEC_BOOL on = 1;
    RegisterDebugVariable(0, &on);
    ResetDebugVariables();
    iec_relaxed_store(RES0__INSTANCE0.OUT_A.value, IEC_BOOL{0});
    __publish_debug();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.OUT_A), 0);
}

// A program and its per-cycle pass run on one thread while a host thread forces and resets
// OUT_A over and over: every force holds once the next complete cycle has run. Also shows,
// under ThreadSanitizer, that forcing during cycles is free of data races.
TEST(ForceShadow, ForcesFromAnotherThreadAlwaysHoldFromTheNextCycleOn) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> cycles{0};
    std::thread tick([&] {
        while (!stop.load()) {
            LUMORAK_body__(&RES0__INSTANCE0);
            __publish_debug();
            cycles.fetch_add(1);
        }
    });
    auto wait_cycles = [&](uint64_t n) {
        const uint64_t target = cycles.load() + n;
        while (cycles.load() < target) std::this_thread::yield();
    };
    const IEC_TIME delays[] = {{0, 1}, {0, 2}, {7, 0}};
    int held = 0;
    for (int round = 0; round < 1000; ++round) {
        ResetDebugVariables();
        wait_cycles(1);
        const IEC_BOOL on = 1;
        RegisterDebugVariable(0, &on);
        RegisterDebugVariable(31, &delays[round % 3]);  // TOF2.PT, a multi-byte force
        wait_cycles(2);
        held += iec_get(RES0__INSTANCE0.OUT_A) == 1;
        const IEC_TIME pt = iec_get(RES0__INSTANCE0.TOF2.PT);
        held += pt.tv_sec == delays[round % 3].tv_sec && pt.tv_nsec == delays[round % 3].tv_nsec;
    }
    stop.store(true);
    tick.join();
    EXPECT_EQ(held, 2000);
}
