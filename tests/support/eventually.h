// Waiting in a test for a state it expects, never for a guessed time: `condition` is polled until
// it holds or `limit` passes. The default limit is generous for a loaded two-core machine and the
// sanitizer builds; a test that expects a quick answer still gets it at once, since the pause
// between polls starts at 50 microseconds and only grows (to 10 ms) while the wait goes on.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

inline constexpr std::chrono::seconds kEventuallyLimit{60};

// True as soon as `condition()` is; false once `limit` passed without it.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kEventuallyLimit) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + limit;
    std::chrono::microseconds pause{50};
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}
