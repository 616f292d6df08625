/*
 * Serves Python requests on a thread of its own: each PythonIterator call hands over the previous
 * result and fetches the next request, which the interpreter then evaluates. A null request ends
 * the loop, so the bridge has to be shut down before join(). The host thread and the loop share
 * atomics: counters that order nothing else, and flags that tell when the loop is over.
 */
#include "host/python/python_loop.h"

#include <string>

#include "host/errors.h"
#include "host/python/utf8_prefix.h"
#include "host/util/wait_until.h"

namespace tavorin {

PythonLoop::PythonLoop(Interpreter& interpreter, PythonBridge bridge)
    : interpreter_(interpreter), bridge_(bridge) {
    if (!bridge_.PythonIterator || !bridge_.LogMessage) {
        throw RuntimeFailure("the Python loop needs PythonIterator and LogMessage");
    }
}

PythonLoop::~PythonLoop() {
    join();
}

void PythonLoop::start() {
    if (thread_.joinable()) return;
    // Set before the thread exists, so that a join() right after start() already sees a running
    // loop and interrupts it.
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void PythonLoop::join() {
    if (!thread_.joinable()) return;
    // stopPLC has shut the bridge, so once the current evaluation (if any) is over the next
    // PythonIterator returns null; interrupting makes "over" come soon. Repeated, because code
    // that catches KeyboardInterrupt goes on running.
    while (running_.load()) {
        // An interrupt that comes just before evaluate() begins has no effect; a later round makes
        // up for it.
        interpreter_.interrupt_evaluation();
        wait_until(
            std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
            [this] { return !running_.load(); }, std::chrono::milliseconds(2));
    }
    thread_.join();
}

void PythonLoop::run() {
    Interpreter::ThreadAttachment attached(interpreter_);
    std::string result;
    bool have_result = false;  // the first call carries none
    for (;;) {
        void* id = nullptr;
        const char* request = bridge_.PythonIterator(have_result ? result.c_str() : nullptr, &id);
        if (!request) break;
        Interpreter::Evaluation outcome = interpreter_.evaluate(request);
        if (outcome.failed) {
            failed_.fetch_add(1, std::memory_order_relaxed);
            log_failure(request, outcome);
        }
        // Copied, because outcome ends with this pass while the next PythonIterator call still
        // reads the text. A failed request answers with its exception line.
        result = std::string(utf8_prefix(outcome.text, kMaxResultBytes));
        have_result = true;
        served_.fetch_add(1, std::memory_order_relaxed);
    }
    finished_ = true;
    running_ = false;
}

void PythonLoop::log_failure(const char* request, const Interpreter::Evaluation& outcome) const {
    std::string message = "Python request failed: ";
    message += request;
    message += '\n';
    // Of 3000 bytes, at least the first 952 go and "..." stands for them.
    std::string_view traceback = utf8_suffix(outcome.traceback, kMaxTracebackBytes);
    if (traceback.size() < outcome.traceback.size()) message += "...";
    message += traceback;
    bridge_.LogMessage(1, message.data(), static_cast<uint32_t>(message.size()));
}

}  // namespace tavorin
