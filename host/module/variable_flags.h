// host/module/variable_flags.h
#pragma once
#include <cstdint>
#include <vector>

#include "host/module/module.h"

namespace tavorin {

// Cell flags as the module reports them (UnpackVar).
enum : uint8_t { kFlagTraced = 0x01, kFlagForced = 0x02, kFlagRetained = 0x04, kFlagOutput = 0x08 };

// The flags of every variable of the module's table, in table order (UnpackVar of each
// entry). Any host thread; the flags are read at the moment of the call.
std::vector<uint8_t> variable_flags(const Module& module);

}  // namespace tavorin
