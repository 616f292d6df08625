// The service's Python thread: serves the module's Python requests, one at a time, by looping
// on PythonIterator and evaluating each request in the embedded interpreter.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/python/interpreter.h"

namespace tavorin {

// The module's functions the loop calls (its own names).
struct PythonBridge {
    // Blocks until a request is posted; null once the bridge is shut down (stopPLC).
    const char* (*PythonIterator)(const char* result, void** id);
    // Level 1 is warning; used for the traceback of a request that raised.
    int (*LogMessage)(uint8_t level, const char* buf, uint32_t size);
};

class PythonLoop {
  public:
    // The bridge's STRING holds 126 bytes: longer results are cut at a character boundary.
    static constexpr std::size_t kMaxResultBytes = 126;
    // Longer tracebacks keep their end, where the exception is; the log rings are small.
    static constexpr std::size_t kMaxTracebackBytes = 2048;

    PythonLoop(Interpreter& interpreter, PythonBridge bridge);
    ~PythonLoop();  // join()
    PythonLoop(const PythonLoop&) = delete;
    PythonLoop& operator=(const PythonLoop&) = delete;

    // Host thread, after startPLC returned 0 (before it, the bridge is not set up). Once only.
    void start();
    // Host thread, after stopPLC: the loop's PythonIterator returns null then. An evaluation
    // still running is interrupted (KeyboardInterrupt) so that the stop does not wait for it.
    // Blocks until the thread has ended. Idempotent; nothing happens if never started.
    void join();

    // Requests evaluated, and how many of them raised. Any thread.
    uint64_t served() const { return served_.load(std::memory_order_relaxed); }
    uint64_t failed() const { return failed_.load(std::memory_order_relaxed); }
    // The loop has ended: PythonIterator returned null. Any thread.
    bool finished() const { return finished_.load(); }

  private:
    void run();
    void log_failure(const char* request, const Interpreter::Evaluation& outcome) const;

    Interpreter& interpreter_;
    PythonBridge bridge_;
    std::thread thread_;
    std::atomic<uint64_t> served_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace tavorin
