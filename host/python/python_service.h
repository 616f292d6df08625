// The service's Python side as the `run` command uses it: the embedded interpreter, the
// start-up file, and the loop serving the module's requests.
//
//   PythonService python(options.python, {api.PythonIterator, api.LogMessage});  // before startPLC
//   ... startPLC returned 0 ...
//   python.start();
//   ... stopPLC() ...
//   python.stop();                       // then python.served() for the summary
#pragma once

#include <cstdint>
#include <memory>

#include "host/python/interpreter.h"
#include "host/python/python_loop.h"
#include "host/python/python_options.h"

namespace tavorin {

class PythonService {
  public:
    // Main thread, before startPLC: starts the interpreter and runs the start-up file. Throws
    // RuntimeFailure if the interpreter does not start or the file cannot be read or raises
    // (the message holds the traceback).
    PythonService(const PythonOptions& options, PythonBridge bridge);
    // The loop is joined before the interpreter goes. Same thread as the constructor.
    ~PythonService();

    void start();  // after startPLC returned 0
    void stop();   // after stopPLC; blocks until the loop has ended

    uint64_t served() const { return loop_->served(); }  // requests evaluated
    uint64_t failed() const { return loop_->failed(); }  // of which raised
    bool finished() const { return loop_->finished(); }  // the loop has ended

  private:
    std::unique_ptr<Interpreter> interpreter_;
    std::unique_ptr<PythonLoop> loop_;
};

}  // namespace tavorin
