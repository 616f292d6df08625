/*
 * Formats wall-clock times as UTC text; iso_time reduces its argument to milliseconds and hands
 * over to iso_time_ms.
 */
#include "host/util/iso_time.h"

#include <cstdio>
#include <ctime>

namespace tavorin {

std::string iso_time(std::chrono::system_clock::time_point t) {
    return iso_time_ms(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::string iso_time_ms(int64_t ms) {
    // Floor division: a time before 1970 still gives its milliseconds in 0..999.
    const int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    // For -250 ms the floor gives second -1 and 750 ms, printed as 1969-12-31T23:59:59.750Z.
    const auto millis = static_cast<int>(ms - secs * 1000);
    const auto whole = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

}  // namespace tavorin
