/*
 * Owns the interpreter and the loop that uses it, and runs the start-up file before any request is
 * served.
 */
#include "host/python/python_service.h"

#include "host/errors.h"

namespace tavorin {

PythonService::PythonService(const PythonOptions& options, PythonBridge bridge)
    : interpreter_(std::make_unique<Interpreter>()),
      loop_(std::make_unique<PythonLoop>(*interpreter_, bridge)) {
    if (options.init_file.empty()) return;
    try {
        interpreter_->run_file(options.init_file);
    } catch (const RuntimeFailure& e) {
        throw RuntimeFailure(std::string("--python-init ") + e.what());
    }
}

PythonService::~PythonService() {
    // The loop refers to the interpreter and its destructor joins the thread, so it goes first.
    loop_.reset();
    interpreter_.reset();
}

void PythonService::start() {
    loop_->start();
}

void PythonService::stop() {
    loop_->join();
}

}  // namespace tavorin
