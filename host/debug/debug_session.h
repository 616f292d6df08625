// host/debug/debug_session.h
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/debug/sample_decoder.h"
#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"
#include "host/module/iec_value.h"
#include "host/module/module.h"

namespace tavorin {

// The only code that calls RegisterDebugVariable, ResetDebugVariables, suspendDebug,
// resumeDebug, GetDebugData and FreeDebugData. Owns the registrations and their generation;
// its reader thread decodes each sample with the registrations it was packed under (see
// sample_decoder.h) and publishes it to the hub.
//
// trace/force/release*/untrace*/states: any host thread, serialised inside. Each change is
// applied under one suspendDebug(0)/resumeDebug; a change of the traced set keeps the section
// until the next cycle has begun (at most about one tick period; no sample is taken
// meanwhile). Only between start_reader() and stop(); otherwise RuntimeFailure. A bad index
// or value is BadInput, raised before the module is touched.
class DebugSession {
  public:
    DebugSession(const Module& module, const Catalog& catalog, SampleHub& hub);
    ~DebugSession();  // joins the reader
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;

    void trace(const std::vector<int>& indices);  // adds to the traced set
    void trace_all();
    void force(int index, const Value& value);  // traced and forced; the value is checked
    // Several forces in one debug section (the command line's --force options).
    void force(const std::vector<std::pair<int, Value>>& forces);
    // Traces and forces in one debug section: the first sample shows them all in place.
    void trace_and_force(const std::vector<int>& traced,
                         const std::vector<std::pair<int, Value>>& forces);
    // No longer forced, still traced. False (and nothing changes) when it was not forced.
    bool release(int index);
    // Every forced variable released, in one debug section; the indices it released, in
    // catalog order.
    std::vector<int> release_all();
    // One-shot write: stores the value into the variable's cell once, as an input card would,
    // and never sets CELL_FORCED, so the program's next assignment overwrites it and a
    // variable the program never assigns keeps it. A forced variable is refused (BadInput: the
    // program would never see the value, and the force must not be lifted by a write); so is
    // a STRING or any cell that takes no atomic store of its width. Serialised with the
    // changes of registrations, so a force applied at the same moment is never overwritten.
    // Returns the value as stored. Every one-shot write of an operator (web page, API, ctl)
    // goes through here and nowhere else, so this is the place to record it; Modbus clients
    // store through ModuleImage::write.
    Value write(int index, const Value& value);
    // No longer traced nor forced. The module can only reset every registration at once:
    // untrace re-registers the rest in the same debug section, so no sample shows them
    // untraced. The program is not held meanwhile: in that instant a forced variable of the
    // rest may take one assignment of the program, which the next cycle's re-force undoes.
    void untrace(int index);
    void untrace_all();

    struct VarState {
        bool traced = false;
        bool forced = false;
        std::optional<Value> forced_value;
    };
    std::vector<VarState> states() const;  // by catalog index
    bool forced(int index) const;
    // Runs `store` unless the variable is forced, with no change of registrations under way
    // meanwhile, so that a force applied at the same moment is never overwritten by a writer
    // that stores into the variable's cell (Modbus). False when forced, else what `store`
    // returns. Any host thread; waits for a change under way to finish.
    bool unless_forced(int index, const std::function<bool()>& store);

    // Before startPLC: the traces and forces the first cycle already runs with, so that the
    // trace begins with the first cycle. The module keeps registrations and its debugging flag
    // across the start (the program's init only adds flags and the start re-applies forces
    // after it); resumeDebug before the first start finds no semaphore yet and only sets the
    // flag. A bad index or value is BadInput; RuntimeFailure once the reader runs.
    void prime(const std::vector<int>& traced, const std::vector<std::pair<int, Value>>& forces);
    void start_reader();  // after startPLC returned 0
    void stop();          // before stopPLC: later changes are refused
    void join_reader();   // after stopPLC: its GetDebugData returns then; closes the hub

    struct Stats {
        uint64_t received = 0;    // samples decoded
        uint64_t lost = 0;        // cycles with tracing on whose sample the reader never got
        uint64_t mismatched = 0;  // samples whose size did not fit their registrations
    };
    Stats stats() const;

  private:
    void change(const std::function<void(std::vector<VarState>&)>& edit);
    void* cell_of(int index, bool& forced_now);  // under change_mutex_
    void read_loop();

    const Module& module_;
    const Catalog& catalog_;
    SampleHub& hub_;
    std::mutex change_mutex_;   // one change at a time, held across the debug section
    mutable std::mutex mutex_;  // states_, encoded_, decoder_
    std::vector<VarState> states_;
    std::vector<std::vector<uint8_t>> encoded_;  // forced values as the module takes them
    SampleDecoder decoder_;
    std::atomic<bool> accepting_{false};
    std::vector<const void*> descriptors_;  // the module's table entries; under change_mutex_
    uint64_t seq_ = 0;                      // reader thread
    std::thread reader_;
};

}  // namespace tavorin
