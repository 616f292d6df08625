// A program in the form the compiler emits, wider than one word of the debugger's bitmaps and
// with every kind of entry: BOOL, LREAL, a STRING, INT, an output-variant PointerCell and an
// entry without type.
//   PROGRAM WIDE VAR FLAGS : ARRAY[0..69] OF BOOL; LEVELS : ARRAY[0..59] OF LREAL;
//     NAME : STRING; COUNTS : ARRAY[0..68] OF INT; END_VAR ... END_PROGRAM
#include "tests/programs/wide_program.h"

#include "debugger/variable_table.h"
#include "runtime/plc_frame.h"

WIDE RES0__INSTANCE0;
IEC_DINT WIDE_OUTPUT_STORAGE;
PointerCell<IEC_DINT> WIDE_OUTPUT = {&WIDE_OUTPUT_STORAGE, 0, 0};

static void WIDE_init__(WIDE* data__, IEC_BOOL retain) {
    for (auto& f : data__->FLAGS) iec_init(f, IEC_BOOL{0}, retain);
    for (auto& l : data__->LEVELS) iec_init(l, IEC_LREAL{0}, retain);
    iec_init(data__->NAME, IEC_STRING{}, retain);
    for (auto& c : data__->COUNTS) iec_init(c, IEC_INT{0}, retain);
}

static void WIDE_body__(WIDE* data__) {
    for (auto& f : data__->FLAGS) iec_assign(f, [&] { return IEC_BOOL{!iec_get(f)}; });
    for (auto& l : data__->LEVELS) iec_assign(l, [&] { return iec_get(l) + 0.5; });
    iec_assign(data__->NAME, [&] {
        IEC_STRING s = iec_get(data__->NAME);
        s.len = static_cast<uint8_t>((s.len + 1) % 10);
        for (uint8_t i = 0; i < s.len; ++i) s.body[i] = static_cast<char>('a' + i);
        return s;
    });
    for (int k = 0; k < 69; ++k) {
        auto& c = data__->COUNTS[k];
        iec_assign(c, [&] { return static_cast<IEC_INT>(iec_get(c) + k); });
    }
}

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
    WIDE_init__(&RES0__INSTANCE0, 0);
}

void config_run__(uint32_t tick) {
    (void)tick;
    WIDE_body__(&RES0__INSTANCE0);
}

#define F(i) \
    { &RES0__INSTANCE0.FLAGS[i], BOOL_ENUM }
#define L(i) \
    { &RES0__INSTANCE0.LEVELS[i], LREAL_ENUM }
#define C(i) \
    { &RES0__INSTANCE0.COUNTS[i], INT_ENUM }
#define F10(i) \
    F(i), F(i + 1), F(i + 2), F(i + 3), F(i + 4), F(i + 5), F(i + 6), F(i + 7), F(i + 8), F(i + 9)
#define L10(i) \
    L(i), L(i + 1), L(i + 2), L(i + 3), L(i + 4), L(i + 5), L(i + 6), L(i + 7), L(i + 8), L(i + 9)
#define C10(i) \
    C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7), C(i + 8), C(i + 9)

const DebugVarDesc dbgvardsc[] = {
    F10(0),
    F10(10),
    F10(20),
    F10(30),
    F10(40),
    F10(50),
    F10(60),
    L10(0),
    L10(10),
    L10(20),
    L10(30),
    L10(40),
    L10(50),
    {&RES0__INSTANCE0.NAME, STRING_ENUM},
    C10(0),
    C10(10),
    C10(20),
    C10(30),
    C10(40),
    C10(50),
    C(60),
    C(61),
    C(62),
    C(63),
    C(64),
    C(65),
    C(66),
    C(67),
    C(68),
    {&WIDE_OUTPUT, DINT_ENUM + TYPE_CODE_OUTPUT_BASE},
    {nullptr, TYPE_CODE_NONE},
};
const uint32_t dbgvardsc_count = kWideEntries;

TV_DEBUG_STORAGE(kWideEntries, kWideValueBytes)
