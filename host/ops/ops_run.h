// host/ops/ops_run.h
// What `run` does for running on a machine for real, in the order run() calls it: the cold
// start and the real-time requests before startPLC, reading back the tick thread's policy
// after it, the systemd notification while the PLC runs, STOPPING=1 before stopPLC.
//
// Every member: the thread that runs `run`, in the order declared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/module/catalog.h"
#include "host/module/module.h"
#include "host/ops/ops_options.h"
#include "host/ops/realtime.h"
#include "host/ops/retain_watch.h"
#include "host/ops/systemd_notifier.h"
#include "host/ops/test_hooks.h"

namespace tavorin {

class OpsRun {
  public:
    // In the state directory, with the identity the PLC gets.
    OpsRun(const OpsOptions& options, const Module& module, const Catalog& catalog,
           const std::string& identity);

    // Right before startPLC: files of another build moved aside and their values carried
    // (retain_aside.h), the cold start (logs and removes the retain files), locked memory and
    // SCHED_FIFO. Throws RuntimeFailure naming a missing privilege or a file it cannot move.
    void before_start();
    void start_failed();
    // Right after startPLC returned 0: every thread but the tick thread back to SCHED_OTHER.
    void after_start();
    // "SCHED_FIFO priority 10" as read back from the tick thread.
    std::string tick_policy() const { return realtime_.tick_policy(); }
    // Once tracing is registered: READY=1 follows the first cycle and, when `traced`, the
    // first sample; `samples` counts the samples received.
    void running(std::function<uint64_t()> samples, bool traced);
    // Before stopPLC.
    void stopping();
    // After stopPLC: reports a failure of the last cycle's save; the run's exit status (1
    // when that save failed, so that a supervisor sees the values were lost, else 0).
    int stopped();
    // The retain saves' state for /api/status; any thread.
    nlohmann::json retain_state() const { return retain_watch_.state(); }

  private:
    void prepare_retain();

    const OpsOptions& options_;
    const Module& module_;
    const Catalog& catalog_;
    std::string identity_;
    Realtime realtime_;
    std::optional<SystemdNotifier> notifier_;
    std::optional<TickHoldHook> hold_;
    RetainWatch retain_watch_;
};

}  // namespace tavorin
