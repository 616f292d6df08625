#include "host/service/stop_signals.h"

#include <signal.h>

#include <cerrno>

namespace tavorin {

namespace {

struct Saved {
    struct sigaction int_action;
    struct sigaction term_action;
    struct sigaction pipe_action;
    sigset_t mask;
};
Saved saved;

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    // A shell starts background jobs with SIGINT ignored, and an ignored signal is discarded
    // rather than left pending: give both a handler so that they stay pending for wait().
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved.int_action);
    sigaction(SIGTERM, &action, &saved.term_action);
    // A reader of the trace that goes away (| head) must not end the PLC unstopped: the
    // writes fail with EPIPE instead, and the trace output gives up.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved.pipe_action);
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, &saved.mask);
}

StopSignals::~StopSignals() {
    pthread_sigmask(SIG_SETMASK, &saved.mask, nullptr);
    sigaction(SIGINT, &saved.int_action, nullptr);
    sigaction(SIGTERM, &saved.term_action, nullptr);
    sigaction(SIGPIPE, &saved.pipe_action, nullptr);
}

std::optional<int> StopSignals::wait(std::chrono::nanoseconds timeout) {
    const sigset_t set = stop_set();
    if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec ts{static_cast<time_t>(seconds.count()),
                      static_cast<long>((timeout - seconds).count())};
    for (;;) {
        const int signal = sigtimedwait(&set, nullptr, &ts);
        if (signal > 0) return signal;
        if (errno == EAGAIN) return std::nullopt;
        // EINTR: another signal's handler ran; the deadline is the caller's to recompute.
        if (errno == EINTR) return std::nullopt;
    }
}

}  // namespace tavorin
