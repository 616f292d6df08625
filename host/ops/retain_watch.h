// host/ops/retain_watch.h
// Makes trouble with the retain saves visible: each failed save is logged into the PLC's log
// (level warning, so it reaches standard error, the journal and /api/log) once per cause, with
// the failed step and the errno text, and a save that works again after failures is logged
// too. state() is what `ctl status` and /api/status show.
//
// Reads the module's tavorin_retain_save_result; a module without it (a stand-in) is watched
// as one that never saves. start(), stop() and finish(): the run thread; state(): any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "host/module/module.h"
#include "host/util/stoppable_thread.h"

namespace tavorin {

class RetainWatch {
  public:
    explicit RetainWatch(const Module& module);
    ~RetainWatch();
    RetainWatch(const RetainWatch&) = delete;
    RetainWatch& operator=(const RetainWatch&) = delete;

    // Polls a few times a second (a save is due at most once a second).
    void start();
    void stop();
    // After stopPLC: the last cycle's save, reported on standard error since the log reader
    // has stopped. True when that save failed.
    bool finish();

    // {"last_good_save": "2026-12-26T03:50:01.123Z" or null, "failures": N,
    //  "last_error": "cannot create retain_buffer_file: Permission denied" or null}
    nlohmann::json state() const;

  private:
    using Result = int32_t (*)(uint32_t*, uint32_t*, int64_t*);
    struct SaveState {
        int32_t error = 0;
        uint32_t step = 0;
        uint32_t failures = 0;
        int64_t last_good_ms = 0;
    };
    SaveState read() const;
    // The message for a change of outcome, or "" when nothing is worth a line.
    std::string note(const SaveState& now);

    const Module& module_;
    Result result_ = nullptr;
    int32_t logged_error_ = 0;  // the cause logged last (0: none since the last good save)
    uint32_t logged_step_ = 0;
    uint32_t failures_seen_ = 0;
    StoppableThread thread_;
};

// "cannot create retain_buffer_file: Permission denied".
std::string retain_failure_text(uint32_t step, int32_t error);

}  // namespace tavorin
