// Test side of the Python exchange: a real host thread looping on PythonIterator, and the
// test's own part as the tick thread (one cycle = __retrieve_py_ext, block bodies,
// __publish_py_ext).
//
// The tests are deterministic because the test knows where the host thread is: either outside
// PythonIterator, waiting for the test's answer, or parked in the wake-up wait (the platform
// test double counts the threads blocked on python_wait_sem). In both places it does not hold
// the Python lock, and it takes it again only after a cycle has posted.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/python_blocks.h"
#include "platform/platform.h"
#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "tests/support/cells.h"
#include "tests/support/eventually.h"

namespace pyhost {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(20);

// ---- Exchange states ------------------------------------------------------------------------

inline IEC_DINT state(const PyExchangeRecord& b) {
    return iec_get(b.EXCH_STATE);
}

// Posted, or already taken by a host that woke at once.
inline bool outstanding(const PyExchangeRecord& b) {
    return state(b) == EXCH_POSTED || state(b) == EXCH_TAKEN;
}

// ---- The host's Python thread -----------------------------------------------------------------

struct Request {
    void* id;
    std::string text;
};

class Host {
  public:
    using Answerer = std::function<std::optional<std::string>(const Request&)>;

    // Without an answerer the test answers each request itself (answer()).
    explicit Host(Answerer answerer = nullptr) : answerer_(std::move(answerer)) {}
    // A test that returns early (a failed ASSERT) has not shut the bridge down: do it here, or
    // the join would wait for ever on a host blocked in PythonIterator.
    ~Host() {
        if (thread_.joinable()) __cleanup_py_ext();
        join();
    }

    void start() {
        thread_ = std::thread([this] { loop(); });
    }

    // The next request the host received and the test has not looked at yet.
    Request next_request() {
        std::unique_lock lock(mutex_);
        bool got = cv_.wait_for(lock, kTimeout, [&] { return seen_ < requests_.size() || ended_; });
        if (!got || seen_ >= requests_.size()) {
            ADD_FAILURE() << "the host received no request";
            return Request{nullptr, "<none>"};
        }
        return requests_[seen_++];
    }

    // Result of the request the host holds (nullopt: a null result).
    void answer(std::optional<std::string> result) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(result));
        cv_.notify_all();
    }

    size_t received() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // Lets a host that waits for the test's answer go on (with a null result) and joins it;
    // the bridge must have been shut down first so that the loop ends.
    void join() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

  private:
    void loop() {
        std::optional<std::string> result;
        for (;;) {
            void* id = nullptr;
            const char* text = PythonIterator(result ? result->c_str() : nullptr, &id);
            std::unique_lock lock(mutex_);
            if (!text) {
                ended_ = true;
                cv_.notify_all();
                return;
            }
            requests_.push_back(Request{id, text});
            cv_.notify_all();
            if (answerer_) {
                Request r = requests_.back();
                lock.unlock();
                result = answerer_(r);
                continue;
            }
            cv_.wait(lock, [&] { return !answers_.empty() || stopping_; });
            if (answers_.empty()) {
                result.reset();
            } else {
                result = std::move(answers_.front());
                answers_.pop_front();
            }
        }
    }

    Answerer answerer_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
    size_t seen_ = 0;
    std::deque<std::optional<std::string>> answers_;
    bool ended_ = false;
    bool stopping_ = false;
};

// ---- The test as the tick thread --------------------------------------------------------------

// The double installed, and the semaphores of the Python lock and wake-up as startPLC makes
// them.
inline void make_python_semaphores() {
    tvt_install();
    python_sem = tv_platform->sem_create(1, 1);
    python_wait_sem = tv_platform->sem_create(0, 1);
    ASSERT_NE(python_sem, nullptr);
    ASSERT_NE(python_wait_sem, nullptr);
}

inline void close_python_semaphores() {
    tv_platform->sem_close(python_wait_sem);
    tv_platform->sem_close(python_sem);
    tvt_uninstall();
}

// Waits until the host is parked in its wake-up wait, not holding the lock.
inline void settle() {
    ASSERT_TRUE(tvt_sem_wait_for_waiters(python_wait_sem, 1));
}

// One cycle: the bridge's retrieve, the given calls of block bodies, the bridge's publish.
inline void cycle(const std::function<void()>& bodies) {
    __retrieve_py_ext();
    bodies();
    __publish_py_ext();
}

}  // namespace pyhost
