// The instance of the wide test program (tests/programs/wide_program.cpp) and its table's
// shape, for the tests that drive it.
#pragma once

#include "cells/iec_types.h"

struct WIDE {
    ValueCell<IEC_BOOL> FLAGS[70];
    ValueCell<IEC_LREAL> LEVELS[60];
    ValueCell<IEC_STRING> NAME;
    ValueCell<IEC_INT> COUNTS[69];
};

extern WIDE RES0__INSTANCE0;
// The output entry's own storage.
extern IEC_DINT WIDE_OUTPUT_STORAGE;

// FLAGS 0..69, LEVELS 70..129, NAME 130, COUNTS 131..199, the output 200, no type 201.
inline constexpr uint32_t kWideEntries = 202;
inline constexpr uint32_t kWideValueBytes = 70 * 1 + 60 * 8 + 127 + 69 * 2 + 4;
inline constexpr uint32_t kWideName = 130;
inline constexpr uint32_t kWideCounts = 131;
inline constexpr uint32_t kWideOutput = 200;
