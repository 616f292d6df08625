// host/util/wait_until.h
// A wait for a condition that nobody signals (the module's tick, a count kept by another
// library's threads): looked at every `step` until it holds or the deadline passes. Blocks
// the calling thread; never called on the tick thread.
#pragma once
#include <chrono>
#include <thread>

namespace tavorin {

// True as soon as `done()` is; false when `deadline` passed first (after one last look).
template <class Condition>
bool wait_until(std::chrono::steady_clock::time_point deadline, Condition done,
                std::chrono::steady_clock::duration step = std::chrono::milliseconds(1)) {
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace tavorin
