/*
 * Starts the PLC's tick thread under SCHED_FIFO when asked, by changing the policy of the calling
 * thread so that the new thread inherits it. The shared state is a snapshot of thread ids taken
 * before the start: after_start compares it with a second list to find the tick thread, and
 * tick_policy later asks the kernel about the id found. A refused lock or policy ends in an
 * exception that quotes the limit in force.
 */
#include "host/ops/realtime.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/errors.h"

namespace tavorin {

namespace {

std::string limit_text(rlim_t value) {
    return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

void set_other(pid_t tid) {
    // SCHED_OTHER accepts only static priority 0, which the empty braces give.
    const sched_param param{};
    // Leaving a real-time policy needs no privilege; a thread that ended meanwhile is gone.
    sched_setscheduler(tid, SCHED_OTHER, &param);
}

void lock_memory() {
    // MCL_FUTURE also covers mappings made later, such as the stack of a thread started
    // afterwards, so one call before the start is enough.
    if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) return;
    const int err = errno;
    rlimit limit{};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    throw RuntimeFailure(
        "--lock-memory: mlockall refused (" + std::string(std::strerror(err)) +
        "): it needs the capability CAP_IPC_LOCK or a locked-memory limit (RLIMIT_MEMLOCK, "
        "LimitMEMLOCK= in the unit) as large as the process; the limit here is " +
        limit_text(limit.rlim_cur) + " bytes");
}

void set_fifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    // Id 0 means the calling thread, not the whole process, so this must run on the thread that
    // will call startPLC.
    if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) return;
    const int err = errno;
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    throw RuntimeFailure("--rt-priority " + std::to_string(priority) + ": SCHED_FIFO refused (" +
                         std::strerror(err) +
                         "): it needs the capability CAP_SYS_NICE or a real-time priority limit "
                         "(RLIMIT_RTPRIO, LimitRTPRIO= in the unit) of at least " +
                         std::to_string(priority) + "; the limit here is " +
                         limit_text(limit.rlim_cur));
}

}  // namespace

std::set<pid_t> process_threads() {
    std::set<pid_t> tids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return tids;
}

std::string scheduling_of(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    sched_param param{};
    if (policy < 0 || sched_getparam(tid, &param) != 0) return "unknown";
    // The kernel can report this flag combined with the policy; left in, it would keep every case
    // below from matching.
    const int base = policy & ~SCHED_RESET_ON_FORK;
    std::string text;
    switch (base) {
        case SCHED_FIFO:
            text = "SCHED_FIFO";
            break;
        case SCHED_RR:
            text = "SCHED_RR";
            break;
        case SCHED_OTHER:
            text = "SCHED_OTHER";
            break;
        case SCHED_BATCH:
            text = "SCHED_BATCH";
            break;
        case SCHED_IDLE:
            text = "SCHED_IDLE";
            break;
        default:
            text = "policy " + std::to_string(base);
            break;
    }
    if (base == SCHED_FIFO || base == SCHED_RR) {
        text += " priority " + std::to_string(param.sched_priority);
    }
    return text;
}

void Realtime::before_start() {
    // A runtime may start a helper thread of its own at the first thread start (a sanitizer
    // does); one started and joined here makes sure it exists before the snapshot, so that the
    // only thread startPLC adds is the tick thread.
    std::thread([] {}).join();
    threads_before_ = process_threads();
    // Memory is locked first: a refusal here leaves the policy untouched, and a refused policy
    // below leaves just the lock to undo.
    if (request_.lock_memory) lock_memory();
    if (request_.rt_priority > 0) {
        try {
            set_fifo(request_.rt_priority);
        } catch (...) {
            if (request_.lock_memory) munlockall();
            throw;
        }
    }
}

void Realtime::after_start() {
    const std::set<pid_t> now = process_threads();
    // startPLC creates one thread, the tick thread; the lowest new id is the first created.
    for (pid_t tid : now) {
        // The set iterates in ascending order, so the first id missing from the snapshot is the
        // lowest new one: with 100 and 101 before and 100, 101, 107 now, 107 is taken.
        if (!threads_before_.contains(tid)) {
            tick_tid_ = tid;
            break;
        }
    }
    // Without a real-time request the id is still recorded, because tick_policy needs it; just the
    // policy reset is skipped.
    if (request_.rt_priority == 0) return;
    for (pid_t tid : now) {
        if (tid != tick_tid_) set_other(tid);
    }
}

void Realtime::start_failed() {
    if (request_.rt_priority > 0) set_other(0);
}

std::string Realtime::tick_policy() const {
    return tick_tid_ == 0 ? "unknown" : scheduling_of(tick_tid_);
}

}  // namespace tavorin
