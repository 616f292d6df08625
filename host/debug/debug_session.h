// host/debug/debug_session.h
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// The traced set is the union of the live subscriptions and every forced variable: whoever
// reads samples subscribes to the variables it needs, and a variable nobody needs is untraced.
// Subscription changes are batched: they are applied by the session's own thread a few
// milliseconds after the first of them, or once the change under way has ended, all pending
// ones in one debug section.
//
// subscribe/force/release*/write/states: any host thread, serialised inside. Each change is
// applied under one suspendDebug(0)/resumeDebug; a change of the traced set keeps the section
// until the next cycle has begun (at most about one tick period; no sample is taken
// meanwhile). Forces and writes only between start_reader() and stop(); otherwise
// RuntimeFailure. A bad index or value is BadInput, raised before the module is touched.
class DebugSession {
  public:
    DebugSession(const Module& module, const Catalog& catalog, SampleHub& hub);
    ~DebugSession();  // joins the reader
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;

    // One reader's interest in a set of variables, kept traced while the handle lives.
    // Movable; a default-constructed one holds nothing. Not thread-safe itself: one owner.
    class Subscription {
      public:
        Subscription() = default;
        ~Subscription();  // the set is released; applied soon after, without waiting
        Subscription(Subscription&& o) noexcept;
        Subscription& operator=(Subscription&& o) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        // Replaces the set (catalog indices, any order; BadInput for a bad one). While the
        // PLC runs, returns once the new set is registered: every sample of a generation at or
        // after generation() carries it. Before the start it is only noted (prime applies it).
        void change(std::vector<int> indices);
        void reset();  // releases the set now, as the destructor does
        const std::vector<int>& indices() const { return indices_; }
        explicit operator bool() const { return session_ != nullptr; }
        // The generation whose samples carry this set (0 before the start).
        uint64_t generation() const { return generation_; }

      private:
        friend class DebugSession;
        DebugSession* session_ = nullptr;
        uint64_t id_ = 0;
        std::vector<int> indices_;
        uint64_t generation_ = 0;
    };
    Subscription subscribe(std::vector<int> indices);

    // The variable's value now: from the latest sample when it carries it, else through a
    // subscription of its own for one sample, released at once (so the variable does not stay
    // traced for this read). Null when no sample carries it within `most` or the PLC is not
    // running. Blocks for up to `most`.
    std::optional<Value> read_now(int index, std::chrono::milliseconds most);

    void force(int index, const Value& value);  // traced and forced; the value is checked
    // Several forces in one debug section (the command line's --force options).
    void force(const std::vector<std::pair<int, Value>>& forces);
    // No longer forced; still traced only if subscribed. False (and nothing changes) when it
    // was not forced.
    bool release(int index);
    // Every forced variable no longer forced, in one debug section: no sample shows some
    // released and others not. Those released with the values they were forced to, in
    // catalog order.
    std::vector<std::pair<int, Value>> release_all();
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

    struct VarState {
        bool traced = false;
        bool forced = false;
        std::optional<Value> forced_value;
    };
    std::vector<VarState> states() const;  // by catalog index
    bool forced(int index) const;
    std::size_t traced_count() const;  // variables traced now
    uint64_t generation() const;       // of the traced set registered last
    // Runs `store` unless the variable is forced, with no change of registrations under way
    // meanwhile, so that a force applied at the same moment is never overwritten by a writer
    // that stores into the variable's cell (Modbus). False when forced, else what `store`
    // returns. Any host thread; waits for a change under way to finish.
    bool unless_forced(int index, const std::function<bool()>& store);

    // Before startPLC: the forces the first cycle already runs with, and the subscriptions
    // made so far traced, so that the trace begins with the first cycle. The module keeps
    // registrations and its debugging flag across the start (the program's init only adds flags and
    // the start re-applies forces after it); resumeDebug before the first start finds no semaphore
    // yet and only sets the flag. A bad index or value is BadInput; RuntimeFailure once the reader
    // runs.
    void prime(const std::vector<std::pair<int, Value>>& forces);
    void start_reader();  // after startPLC returned 0
    void stop();          // before stopPLC: later changes are refused, subscriptions noted
    void join_reader();   // after stopPLC: its GetDebugData returns then; closes the hub

    struct Stats {
        uint64_t received = 0;    // samples decoded
        uint64_t lost = 0;        // cycles with tracing on whose sample the reader never got
        uint64_t mismatched = 0;  // samples whose size did not fit their registrations
    };
    Stats stats() const;

  private:
    void change(const std::function<void(std::vector<VarState>&)>& edit);
    void change_locked(const std::function<void(std::vector<VarState>&)>& edit);  // serial held
    std::vector<bool> subscribed() const;  // the union of the live subscriptions
    // Notes a subscription's set (empty: gone); returns the version to wait for.
    uint64_t note(uint64_t id, std::vector<int> indices, bool erase);
    // False when the session applies no subscriptions (before the start, after the stop).
    bool wait_applied(uint64_t version);
    void apply_loop();
    std::shared_ptr<const ForcedValues> forced_values(const std::vector<VarState>& s) const;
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
    std::vector<const void*> descriptors_;        // the module's table entries; under change_mutex_
    uint64_t seq_ = 0;                            // reader thread
    uint64_t generation_ = 0;                     // under mutex_
    std::shared_ptr<const ForcedValues> forced_;  // under mutex_
    std::thread reader_;

    // Subscriptions: their sets, and how far the registrations have caught up with them.
    mutable std::mutex subs_mutex_;
    std::condition_variable subs_changed_;  // a set changed, or the session stops
    std::condition_variable subs_applied_;  // applied_ moved
    std::map<uint64_t, std::vector<int>> subs_;
    uint64_t next_id_ = 0;
    uint64_t version_ = 0;   // counts changes of subs_
    uint64_t applied_ = 0;   // the version the registrations include
    bool applying_ = false;  // the apply thread runs
    std::thread applier_;
};

}  // namespace tavorin
