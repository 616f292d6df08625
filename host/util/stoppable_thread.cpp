/*
 * Runs a body on a thread that must itself watch for the stop request, through wait_for or
 * stop_requested; stop sets the flag, wakes a sleeping body and joins.
 */
#include "host/util/stoppable_thread.h"

namespace tavorin {

void StoppableThread::start(Body body) {
    if (thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this, body = std::move(body)] { body(*this); });
}

void StoppableThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool StoppableThread::wait_for(std::chrono::steady_clock::duration period) {
    std::unique_lock lock(mutex_);
    // True means stop, false that the period passed; a stop requested beforehand returns at once.
    return wake_.wait_for(lock, period, [this] { return stop_; });
}

bool StoppableThread::stop_requested() {
    std::lock_guard lock(mutex_);
    return stop_;
}

}  // namespace tavorin
