/*
 * Ties the retain files, the real-time settings and the service notifications to the phases of one
 * PLC run. The caller drives it in order: before_start, then after_start or start_failed, then
 * running, stopping and stopped, whose result becomes the exit status.
 */
#include "host/ops/ops_run.h"

#include <cstdio>
#include <memory>

#include "host/module/task_figures.h"
#include "host/ops/retain_aside.h"
#include "host/ops/retain_file.h"
#include "host/ops/retain_layout.h"

namespace tavorin {

// Options, module and catalogue are kept as references and must outlive this object; the identity
// is copied.
OpsRun::OpsRun(const OpsOptions& options, const Module& module, const Catalog& catalog,
               const std::string& identity)
    : options_(options),
      module_(module),
      catalog_(catalog),
      identity_(identity),
      realtime_({options.rt_priority, options.lock_memory}),
      retain_watch_(module) {}

// Retain files come first: if preparing them throws, no real-time setting has been requested yet.
void OpsRun::before_start() {
    prepare_retain();
    realtime_.before_start();
}

void OpsRun::prepare_retain() {
    // A stand-in module without the retain exports has no retain files to care for.
    if (!options_.cold && !retain_layout_available(module_)) return;
    const RetainLayout layout = retain_layout(module_, catalog_);
    // The working directory is taken as the state directory, so the process must already have
    // changed into it.
    for (const std::string& line :
         prepare_retain_start(std::filesystem::current_path(), layout, identity_, options_.cold)) {
        std::fprintf(stderr, "tavorin-plc: retain: %s\n", line.c_str());
    }
}

void OpsRun::start_failed() {
    realtime_.start_failed();
}

void OpsRun::after_start() {
    realtime_.after_start();
    hold_.emplace(module_);
}

void OpsRun::running(std::function<uint64_t()> samples, bool traced) {
    const Module& module = module_;
    // Shared because std::function needs a copyable callable; the probe's copy keeps the figures
    // alive after this function returns.
    auto figures = std::make_shared<TaskFigures>(module);
    NotifierProbes probes{[&module] { return module.tick(); }, std::move(samples), traced};
    probes.monitor = [figures] { return figures->read(); };
    const auto finished =
        reinterpret_cast<int (*)()>(module.optional_export("tavorin_run_finished"));
    // The export is optional: without it the pointer is null and the probe reports not finished.
    probes.finished = [finished] { return finished && finished() != 0; };
    // Into the module's log at the critical level: the log reader prints it, and /api/log
    // shows it.
    probes.critical = [&module](const std::string& text) {
        module.log().LogMessage(0, text.c_str(), static_cast<uint32_t>(text.size()));
    };
    notifier_.emplace(std::move(probes));
    notifier_->start();
    retain_watch_.start();
}

void OpsRun::stopping() {
    if (notifier_) notifier_->stopping();
    hold_.reset();
}

int OpsRun::stopped() {
    return retain_watch_.finish() ? 1 : 0;
}

}  // namespace tavorin
