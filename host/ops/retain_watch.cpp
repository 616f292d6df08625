/*
 * Polls the module's save result from a background thread and turns changes of outcome into log
 * messages. read() takes a snapshot, and note() compares it with what was logged last and decides
 * whether it deserves a line. The polling thread and finish() both go through note(), whose fields
 * have no lock, so finish() stops the thread before it calls it. state() bypasses those fields and
 * reports a fresh snapshot.
 */
#include "host/ops/retain_watch.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/util/iso_time.h"

namespace tavorin {

namespace {

constexpr uint32_t kStepCreate = 1;
constexpr uint32_t kStepWrite = 2;
constexpr uint32_t kStepClose = 3;
constexpr uint8_t kWarning = 1;
constexpr uint8_t kInfo = 2;

}  // namespace

// An unknown step becomes "save failed", and an error of zero or below gets no errno text. Step 2
// with ENOSPC gives "cannot write retain_buffer_file: No space left on device".
std::string retain_failure_text(uint32_t step, int32_t error) {
    const char* what = step == kStepCreate  ? "cannot create retain_buffer_file"
                       : step == kStepWrite ? "cannot write retain_buffer_file"
                       : step == kStepClose ? "cannot flush or close retain_buffer_file"
                                            : "save failed";
    return std::string(what) + ": " +
           (error > 0 ? std::strerror(error) : "no reason given by the system");
}

RetainWatch::RetainWatch(const Module& module) : module_(module) {
    // The module's own handle: dlopen of a loaded library only adds a reference.
    void* handle = dlopen(module.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields null for a library that is not loaded yet. result_ then stays null, as it
    // does when the symbol is absent: start() starts no thread, read() returns zeros and finish()
    // returns false.
    if (handle != nullptr) {
        result_ = reinterpret_cast<Result>(dlsym(handle, "tavorin_retain_save_result"));
        dlclose(handle);  // the Module keeps the library loaded
    }
}

RetainWatch::~RetainWatch() {
    stop();
}

RetainWatch::SaveState RetainWatch::read() const {
    SaveState o;
    if (result_ != nullptr) o.error = result_(&o.step, &o.failures, &o.last_good_ms);
    return o;
}

std::string RetainWatch::note(const SaveState& now) {
    std::string message;
    // A failure is logged when the count has moved and the error or the step differs from the one
    // logged last. If the count goes from 3 to 4 with the same cause, nothing is logged; if the
    // step changes as well, it is.
    if (now.error != 0 && now.failures != failures_seen_ &&
        (now.error != logged_error_ || now.step != logged_step_)) {
        message = "Retain save failed: " + retain_failure_text(now.step, now.error) +
                  " (further failures of this cause are not logged)";
        logged_error_ = now.error;
        logged_step_ = now.step;
    } else if (now.error == 0 && logged_error_ != 0) {
        message =
            "Retain saves work again after " + std::to_string(now.failures) + " failed in all";
        // Clearing the cause lets the same failure be logged again if it returns after a good
        // save.
        logged_error_ = 0;
        logged_step_ = 0;
    }
    failures_seen_ = now.failures;
    return message;
}

void RetainWatch::start() {
    if (result_ == nullptr || thread_.running()) return;
    // Failures counted before the start are taken as seen, so an old error is not logged until the
    // count moves again.
    failures_seen_ = read().failures;
    thread_.start([this](StoppableThread& t) {
        do {
            const SaveState now = read();
            const std::string message = note(now);
            if (!message.empty()) {
                // The length passed includes the terminating NUL.
                module_.api().LogMessage(now.error != 0 ? kWarning : kInfo, message.c_str(),
                                         static_cast<uint32_t>(message.size() + 1));
            }
        } while (!t.wait_for(std::chrono::milliseconds(200)));
    });
}

void RetainWatch::stop() {
    thread_.stop();
}

bool RetainWatch::finish() {
    stop();
    if (result_ == nullptr) return false;
    const SaveState last = read();
    const std::string message = note(last);
    // This is printed even when the polling thread has logged the same cause and note() returns
    // "", because the values at the stop are lost either way.
    if (last.error != 0) {
        std::fprintf(stderr,
                     "tavorin-plc: retain: the last save failed (%s): the values at the "
                     "stop are not saved\n",
                     retain_failure_text(last.step, last.error).c_str());
        return true;
    }
    if (!message.empty()) std::fprintf(stderr, "tavorin-plc: retain: %s\n", message.c_str());
    return false;
}

nlohmann::json RetainWatch::state() const {
    const SaveState o = read();
    return {{"last_good_save", o.last_good_ms > 0 ? nlohmann::json(iso_time_ms(o.last_good_ms))
                                                  : nlohmann::json(nullptr)},
            {"failures", o.failures},
            {"last_error", o.error != 0 ? nlohmann::json(retain_failure_text(o.step, o.error))
                                        : nlohmann::json(nullptr)}};
}

}  // namespace tavorin
