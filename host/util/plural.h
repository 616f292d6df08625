// host/util/plural.h
// A count with its noun for messages: "1 error", "3 warnings". Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tavorin {

inline std::string plural(std::size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace tavorin
