#include "host/ops/ops_run.h"

#include "host/ops/retain_file.h"
#include "host/ops/retain_layout.h"

namespace tavorin {

OpsRun::OpsRun(const OpsOptions& options, const Module& module, const Catalog& catalog,
               const std::string& identity)
    : options_(options),
      module_(module),
      catalog_(catalog),
      identity_(identity),
      realtime_({options.rt_priority, options.lock_memory}) {}

void OpsRun::before_start() {
    if (options_.cold) {
        const RetainLayout layout = retain_layout(module_, catalog_);
        discard_retain_files(std::filesystem::current_path(), layout,
                             {layout.retain_size, identity_bytes(identity_)});
    }
    realtime_.before_start();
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
    notifier_.emplace(
        NotifierProbes{[&module] { return module.tick(); }, std::move(samples), traced});
    notifier_->start();
}

void OpsRun::stopping() {
    if (notifier_) notifier_->stopping();
    hold_.reset();
}

}  // namespace tavorin
