// host/util/iso_time.h
// The service's one spelling of a wall-clock time: ISO 8601 in UTC with milliseconds,
// "2026-03-01T12:00:00.250Z", as the log, the trace, the API, the audit and the retain
// messages show it. Any thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace tavorin {

std::string iso_time(std::chrono::system_clock::time_point t);
// Milliseconds since 1970 (negative before); the milliseconds are always 0..999.
std::string iso_time_ms(int64_t ms_since_epoch);

}  // namespace tavorin
