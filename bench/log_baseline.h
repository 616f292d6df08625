// The log rings as they are, but reserving through one mutex-guarded 64-bit compare-exchange:
// the baseline the lock-free reservation is measured against. The same source file
// (runtime/plc_log.cpp) is compiled a second time with its exported names prefixed, so the
// rings, the copies and the trailers are the product's own; only the exchange differs.
#pragma once

#include <cstdint>

extern "C" {
int baseline_LogMessage(uint8_t level, const char* buf, uint32_t size);
uint32_t baseline_GetLogCount(uint8_t level);
uint32_t baseline_GetLogMessage(uint8_t level, uint32_t msgidx, char* buf, uint32_t max_size,
                                uint32_t* tick, uint32_t* tv_sec, uint32_t* tv_nsec);
void baseline_ResetLogCount(void);
}
