// host/ops/realtime.h
// Real-time scheduling of the tick thread and locked memory.
//
// The module starts its tick thread with default attributes, so the thread inherits the
// scheduling policy of the thread that calls startPLC. The service therefore switches that
// thread to SCHED_FIFO just before the start and every other thread back to SCHED_OTHER just
// after it; threads the service starts later inherit SCHED_OTHER. A request the process may
// not grant fails the start: a PLC that silently runs without its priority is worse than one
// that does not run.
//
// Every member: the thread that calls startPLC, in the order before_start, startPLC,
// after_start (or start_failed).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace tavorin {

struct RealtimeRequest {
    int rt_priority = 0;  // 0: no real-time policy; 1..99: SCHED_FIFO at that priority
    bool lock_memory = false;
};

class Realtime {
  public:
    explicit Realtime(RealtimeRequest request) : request_(request) {}

    // Locks memory and sets SCHED_FIFO on the calling thread as requested. Throws
    // RuntimeFailure naming the missing privilege; then nothing stays changed.
    void before_start();
    // Finds the tick thread (the thread startPLC created: the first thread that appeared
    // since before_start, so nothing else may start threads in between) and returns every
    // other thread of the process to SCHED_OTHER.
    void after_start();
    // startPLC failed: the calling thread goes back to SCHED_OTHER.
    void start_failed();

    // The tick thread's policy as the kernel reports it: "SCHED_FIFO priority 10",
    // "SCHED_OTHER", or "unknown" before after_start or when the thread was not found.
    std::string tick_policy() const;
    pid_t tick_thread() const { return tick_tid_; }

  private:
    RealtimeRequest request_;
    std::set<pid_t> threads_before_;
    pid_t tick_tid_ = 0;
};

// The threads of this process, by kernel id.
std::set<pid_t> process_threads();
// "SCHED_FIFO priority 10" / "SCHED_OTHER" / ... for a thread of this process.
std::string scheduling_of(pid_t tid);

}  // namespace tavorin
