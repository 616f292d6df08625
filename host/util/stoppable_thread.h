// host/util/stoppable_thread.h
// A thread that runs a loop until it is asked to stop, and the waits inside it that a stop
// cuts short: the one shape of every room's background thread (log reader, retain watch,
// systemd notifier, ...). start() and stop() come from the thread that owns the object (the
// run thread); wait_for() and stop_requested() from the body. A stop never waits for a whole
// period: the body's wait returns as soon as it is asked.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavorin {

class StoppableThread {
  public:
    using Body = std::function<void(StoppableThread&)>;

    StoppableThread() = default;
    ~StoppableThread() { stop(); }
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Runs `body` on a new thread; does nothing while one runs. Throws std::system_error when
    // no thread can be had.
    void start(Body body);
    // Asks the body to end and joins it; returns at once when none runs. Blocks for as long
    // as the body takes to reach its next wait or its end.
    void stop();
    bool running() const { return thread_.joinable(); }

    // In the body: waits `period`, or less when stop() is asked; true once it is.
    bool wait_for(std::chrono::steady_clock::duration period);
    bool stop_requested();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // under mutex_
    std::thread thread_;
};

}  // namespace tavorin
