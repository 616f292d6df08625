// The variable table, its description for the host, and UnpackVar on every kind of entry.
#include "debugger/debug_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "plc_program.h"
#include "tests/support/debug_description.h"

namespace {

// Where each path's cell lies in the instance, taken from the instance structure itself.
std::map<std::string, size_t> cell_offsets() {
    // Keys are full instance paths. A path that is missing here fails the offsets.count check in
    // the description test, so a new table variable needs a CELL line too.
    std::map<std::string, size_t> at;
#define CELL(m) at["RES0.INSTANCE0." #m] = offsetof(LUMORAK, m);
// The argument is substituted before CELL stringizes it, so TOF_CELLS(TOF0) yields keys such as
// "RES0.INSTANCE0.TOF0.EN".
#define TOF_CELLS(t) \
    CELL(t.EN)       \
    CELL(t.ENO)      \
    CELL(t.IN)       \
    CELL(t.PT) CELL(t.Q) CELL(t.ET) CELL(t.PHASE) CELL(t.LAST_IN) CELL(t.NOW) CELL(t.T_START)
    CELL(OUT_A)
    CELL(OUT_B)
    CELL(OUT_C)
    CELL(FLAG_D)
    CELL(LEVEL_IN)
    CELL(SPARE_1)
    CELL(SPARE_2)
    CELL(SPARE_3)
    TOF_CELLS(TOF0)
    TOF_CELLS(TOF1) TOF_CELLS(TOF2) CELL(TMP_1) CELL(TMP_2) CELL(TMP_3) CELL(TMP_4) CELL(TMP_5)
        CELL(TMP_6) CELL(TMP_7) CELL(TMP_8) CELL(TMP_9)
#undef TOF_CELLS
#undef CELL
            return at;
}

// Indexed by base type code, so the order must follow the codes.
const char* const kTypeNames[TYPE_CODE_BASE_COUNT] = {
    "REAL", "LREAL", "SINT", "INT",   "DINT",  "LINT", "USINT",  "UINT", "UDINT", "ULINT",
    "TIME", "BYTE",  "WORD", "DWORD", "LWORD", "BOOL", "STRING", "DATE", "TOD",   "DT"};

// Global because the visitor callback takes only a descriptor and has no context argument; a test
// must clear it before walking the table.
std::vector<uint32_t> visited;
// Recovers the index by pointer subtraction, which is valid only for a descriptor inside
// dbgvardsc.
void record_visit(const DebugVarDesc* d) {
    visited.push_back(static_cast<uint32_t>(d - dbgvardsc));
}

}  // namespace

TEST(DebugTable, DescriptionNextToTheLibraryMatchesTheTableEntryByEntry) {
    const std::string path = debug_description_path();
    const auto vars = load_debug_description(path);
    // Stops the test on a mismatch, because the loop below indexes vars by table position.
    ASSERT_EQ(vars.size(), dbgvardsc_count) << path;
    EXPECT_EQ(read_text(path), read_text(TAVORIN_SOURCE_DIR "/debugger/debug_variables.json"));
    const auto offsets = cell_offsets();
    const auto* base = reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0);
    for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
        const DescribedVariable& v = vars[i];
        const DebugVarDesc& d = dbgvardsc[i];
        SCOPED_TRACE(v.path);
        EXPECT_EQ(v.index, i);
        // Must stop the test here, since offsets.at would throw for an unknown path.
        ASSERT_EQ(offsets.count(v.path), 1u);
        EXPECT_EQ(static_cast<size_t>(v.offset), offsets.at(v.path));
        EXPECT_EQ(static_cast<const uint8_t*>(d.ptr), base + v.offset);
        EXPECT_EQ(v.type_code, d.type);
        // Checked before the name lookup: the remainder would give even an out-of-range code a
        // plausible name.
        ASSERT_LT(d.type, TYPE_CODE_NONE);
        // The remainder folds pointer and output codes onto the name of their base type.
        EXPECT_EQ(v.type, kTypeNames[d.type % TYPE_CODE_BASE_COUNT]);
        EXPECT_EQ(v.size, TypeCodeSize(d.type));
    }
}

TEST(DebugTable, HoldsTheApplicationsTypesAndBufferFitsThemAll) {
    std::map<TypeCode, int> count;
    uint32_t bytes = 0;
    for (const DebugVarDesc& d : tv_debug::table()) {
        ++count[d.type];
        bytes += TypeCodeSize(d.type);
    }
    EXPECT_EQ(count[BOOL_ENUM], 28);
    EXPECT_EQ(count[UINT_ENUM], 4);
    EXPECT_EQ(count[TIME_ENUM], 12);
    EXPECT_EQ(count[SINT_ENUM], 3);
    // The buffer holds the values packed without padding: 28 * 1 + 4 * 2 + 12 * 8 + 3 * 1 = 135
    // bytes for 47 entries.
    EXPECT_EQ(debug_buffer_size, bytes);
    EXPECT_EQ(debug_buffer_size, 135u);
}

TEST(DebugTable, ForEachVisitsAllEntriesInIndexOrder) {
    visited.clear();
    __for_each_variable_do(record_visit);
    ASSERT_EQ(visited.size(), dbgvardsc_count);
    for (uint32_t i = 0; i < dbgvardsc_count; ++i) EXPECT_EQ(visited[i], i);
}

// ---- UnpackVar on synthetic entries: the application has only plain ones ---------------------

namespace {

// What UnpackVar hands back: its return value and its two out parameters.
struct Unpacked {
    void* visible;
    void* real;
    uint8_t flags;
};

Unpacked unpack(void* cell, TypeCode code) {
    DebugVarDesc d{cell, code};
    void* real = nullptr;
    char flags = 0;
    void* visible = UnpackVar(&d, &real, &flags);
    // Plain char may be signed, so a flags byte with its top bit set would compare as negative
    // without the cast.
    return {visible, real, static_cast<uint8_t>(flags)};
}

// Runs one cell through the pointer and output codes of a base type. The storage and the cell's
// fvalue have different addresses, so comparing pointers shows which of them was chosen.
template <typename T>
void expect_pointer_variants(TypeCode base) {
    T storage{};
    PointerCell<T> cell{&storage, 0, T{}};
    SCOPED_TRACE(base);
    Unpacked u = unpack(&cell, base + TYPE_CODE_POINTER_BASE);
    EXPECT_EQ(u.real, &storage);
    EXPECT_EQ(u.visible, &storage);
    EXPECT_EQ(u.flags, 0);

    cell.flags = CELL_TRACED | CELL_FORCED;
    u = unpack(&cell, base + TYPE_CODE_POINTER_BASE);
    EXPECT_EQ(u.real, &storage) << "the real value stays the storage";
    EXPECT_EQ(u.visible, &cell.fvalue) << "the forced value is what is seen";
    EXPECT_EQ(u.flags, CELL_TRACED | CELL_FORCED);

    cell.flags = 0;
    // Same cell, different code: the output bit comes from the type code, not from the cell.
    u = unpack(&cell, base + TYPE_CODE_OUTPUT_BASE);
    EXPECT_EQ(u.flags, CELL_OUTPUT) << "reported although the cell's flags are 0";
    EXPECT_EQ(u.visible, &storage);

    cell.flags = CELL_TRACED | CELL_FORCED | CELL_RETAINED;
    u = unpack(&cell, base + TYPE_CODE_OUTPUT_BASE);
    EXPECT_EQ(u.flags, CELL_TRACED | CELL_FORCED | CELL_RETAINED | CELL_OUTPUT);
    EXPECT_EQ(u.visible, &cell.fvalue);
    EXPECT_EQ(u.real, &storage);
    EXPECT_EQ(cell.flags, CELL_TRACED | CELL_FORCED | CELL_RETAINED) << "never stored";
}

}  // namespace

TEST(UnpackVar, PlainCellIsItsOwnVisibleAndRealValue) {
    // Forcing a plain cell redirects nothing: there is no separate forced value, so both pointers
    // stay on the cell's own value.
    ValueCell<IEC_BOOL> b{1, CELL_TRACED | CELL_FORCED};
    Unpacked u = unpack(&b, BOOL_ENUM);
    EXPECT_EQ(u.visible, &b.value);
    EXPECT_EQ(u.real, &b.value);
    EXPECT_EQ(u.flags, 0x03);

    ValueCell<IEC_TIME> t{{1, 2}, CELL_RETAINED};
    u = unpack(&t, TIME_ENUM);
    EXPECT_EQ(u.real, &t.value);
    EXPECT_EQ(u.flags, CELL_RETAINED) << "the flags byte right after the 8-byte value";

    ValueCell<IEC_STRING> s{{}, CELL_TRACED};
    EXPECT_EQ(unpack(&s, STRING_ENUM).flags, CELL_TRACED) << "the flags byte after 127 bytes";
}

// The value types differ in size and alignment, which can move fvalue within the cell, so a fixed
// offset that suits one type could miss another.
TEST(UnpackVar, PointerAndOutputCellsOfEveryAlignment) {
    expect_pointer_variants<IEC_BOOL>(BOOL_ENUM);
    expect_pointer_variants<IEC_UINT>(UINT_ENUM);
    expect_pointer_variants<IEC_TIME>(TIME_ENUM);
    expect_pointer_variants<IEC_LREAL>(LREAL_ENUM);
    expect_pointer_variants<IEC_STRING>(STRING_ENUM);
}

TEST(UnpackVar, CodesAbove59HaveNoValueAndNoFlags) {
    ValueCell<IEC_BOOL> b{1, 0xFF};
    // 60 is the first code past the valid range, and the last is the largest 32-bit value.
    for (TypeCode code : {60u, 61u, 200u, 0xFFFFFFFFu}) {
        DebugVarDesc d{&b, code};
        void* real = nullptr;
        // Starts nonzero so that the zero expected below proves UnpackVar wrote it; the cell's
        // 0xFF would show up if its flags were read.
        char flags = 0x7F;
        EXPECT_EQ(UnpackVar(&d, &real, &flags), nullptr) << code;
        EXPECT_EQ(real, nullptr);
        EXPECT_EQ(flags, 0);
    }
}

TEST(UnpackVar, TableEntryReportsTheCellsFlags) {
    // Only adds a bit, so the exact comparison below also needs the cell's other flags to be clear
    // beforehand.
    iec_flags_or(RES0__INSTANCE0.TOF2.Q, CELL_TRACED);
    // TOF2 starts at index 28, after 8 single variables and two timers of 10 members; Q is its
    // fifth member, hence 32.
    const DebugVarDesc& q = dbgvardsc[32];
    Unpacked u = unpack(q.ptr, q.type);
    EXPECT_EQ(u.visible, &RES0__INSTANCE0.TOF2.Q.value);
    EXPECT_EQ(u.flags, CELL_TRACED);
}
