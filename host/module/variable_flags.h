// host/module/variable_flags.h
#pragma once
#include <cstdint>
#include <vector>

#include "host/module/module.h"

namespace tavorin {

// Cell flags as the module reports them (UnpackVar).
enum : uint8_t { kFlagTraced = 0x01, kFlagForced = 0x02, kFlagRetained = 0x04, kFlagOutput = 0x08 };

// The entries of the module's variable table, in table order (__for_each_variable_do). Any
// host thread; calls are serialised inside, since the module's walk of its table takes a
// plain function without context.
std::vector<const void*> variable_descriptors(const Module& module);

// The flags of every variable of the module's table, in table order (UnpackVar of each
// entry). Any host thread; the flags are read at the moment of the call.
std::vector<uint8_t> variable_flags(const Module& module);

}  // namespace tavorin
