/*
 * The Python evaluation exchange
 * ==============================
 *
 * Bridge blocks (PYTHON_EVAL, PYTHON_POLL) on the tick thread hand a text to the host's Python
 * thread and get a result text back. The cycle never waits for the host: it only tries the
 * Python lock, and a cycle that does not get it leaves the shared data alone.
 *
 * Data structure
 * --------------
 *
 * Shared between the two threads, guarded by the Python lock (python_sem):
 *
 *   EvalFBs[1]              the one slot: the block whose request is outstanding (posted or
 *                           taken by the host), or null
 *   Current_PLC_EvalFB      slot the tick thread posts into; always 0
 *   Current_Python_EvalFB   slot the host takes from and delivers to; always 0
 *   EXCH_STATE, EXCH_TEXT   of every bridge block
 *
 * Shared without the lock:
 *
 *   PythonState             written by the tick thread only (and by init and clean-up while
 *                           no cycle runs); the host never reads it
 *   py_session              the bridge's run number, moved on by init and clean-up only;
 *                           read by host calls to tell whether their run is open
 *
 * Tick thread only, no lock needed:
 *
 *   wait_queue, py_cycle    the blocks waiting for the slot, and the cycle count that tells
 *                           which of them were called in the current cycle
 *
 * Host thread only:
 *
 *   host_text               the terminated copy of the request handed to the host
 *
 * Exchange states
 * ---------------
 *
 * Each block's EXCH_STATE runs round one loop. Every transition is made under the lock, and
 * each side makes only its own:
 *
 *        +---------- post (tick) ---------+
 *        |                                v
 *   EXCH_IDLE                        EXCH_POSTED
 *        ^                                |
 *   collect (tick)                   take (host)
 *        |                                v
 *   EXCH_ANSWERED <--- deliver (host) - EXCH_TAKEN
 *
 *   post     __PythonEvalFB: slot := block, EXCH_TEXT := LATCHED_SCRIPT, then the state.
 *            A request is latched in PENDING first; it is posted only in a cycle holding the
 *            lock, only while the block is idle, and only when the slot is free (or already
 *            the block's own) and no block that found it busy earlier is still waiting.
 *   take     PythonIterator: the state, then EXCH_TEXT is copied out for the host.
 *   deliver  PythonIterator: EXCH_TEXT := result, slot := null, then the state.
 *   collect  __PythonEvalFB: REPLY := EXCH_TEXT, DONE := TRUE, then the state.
 *
 * The tick thread never writes EXCH_TEXT while the block is EXCH_POSTED or EXCH_TAKEN, and the
 * host touches a block only while it is in the slot, so EXCH_TEXT has one writer at a time.
 *
 * What a reader may see half-written
 * ----------------------------------
 *
 * Neither side of the exchange: both read and write the slot and the record under the lock,
 * whose hand-over orders everything done before it. The cells are nevertheless read and
 * written through relaxed atomics, because the debugger traces and forces them from a host
 * thread of its own, outside this lock. A trace of EXCH_TEXT may therefore show a text half
 * copied; a force of EXCH_TEXT or EXCH_STATE may land between two steps of a transition, and
 * every later write to the forced cell is skipped, as for any forced variable. The text the
 * host receives is taken into host_text in one go under the lock, so a force during the
 * host's evaluation does not change what the host reads.
 *
 * PythonState is only ever accessed atomically. The tick thread replaces it at the start of each
 * cycle and adds PY_WAKE_PENDING when a block posts; the clean-up sets PY_FINISHING after the
 * last cycle has run, and nothing clears it until the next init. Host calls tell an open run
 * from a finished one by py_session (below), which also tells one run from the next.
 *
 * Several blocks
 * --------------
 *
 * With one slot, a block that finds the slot busy (or others already waiting for it) joins
 * wait_queue and keeps its request latched; blocks post in the order they joined. A
 * PYTHON_POLL that collects and re-posts in one call therefore goes behind the blocks already
 * waiting. A block at the head keeps its place through as many free locked cycles without a
 * call as it last let pass between two of its calls (its own rhythm, at most
 * PY_MAX_CALL_GAP cycles), so a block called only every few cycles is still served between the
 * requests of one called every cycle. A waiting block that is no longer called (disabled, or in
 * a branch no longer taken) then loses its place and joins again at the tail on its next call,
 * its request still latched. So no request is lost, none is overwritten, and a block that stops
 * being called costs the others its calling gap: one locked cycle for a block that was called
 * every cycle.
 *
 * Across a stop and the next start
 * --------------------------------
 *
 * A host call belongs to the run it began in. py_session numbers the bridge's runs: odd from the
 * end of __init_py_ext, even from __cleanup_py_ext, moved on by both and never back. A call
 * samples it on entry, together with that run's lock and wake-up semaphores, and from then on
 * waits only on those. An even number (before the first start, between a stop and the next
 * start, or during a start) gives null at once. After every wait the call looks at py_session
 * again: once it has moved, the run is over and the call returns null without touching the
 * bridge, even if the next run has already started and cleared it. A wait on the old run's
 * semaphores fails once the stop has closed them, so a call can neither take the next run's
 * lock nor consume its wake-up.
 *
 *   [session] the release store of py_session at the end of __init_py_ext pairs with the acquire
 *             load on a call's entry: the call sees the bridge cleared. The clean-up's release
 *             store, before its post of the wake-up, pairs with the acquire load after the
 *             host's wait: a host woken by that post sees the run ended. startPLC's release
 *             stores of the new handles come after the clean-up's store, so a call that loads a
 *             new handle sees the number moved on its second look and gives up instead of
 *             waiting in a run it did not begin in.
 *
 * Terminator
 * ----------
 *
 * A STRING has no room for a NUL after its 126th character: the cell's flags byte follows.
 * The host therefore gets the request in host_text, 126 characters and a NUL, and the block's
 * cells are never written past their characters.
 */
#include "python_bridge/py_ext.h"

#include <atomic>

#include "python_bridge/py_wait_queue.h"
#include "runtime/plc_frame.h"

namespace {

PyExchangeRecord* EvalFBs[1];
uint32_t Current_PLC_EvalFB;
uint32_t Current_Python_EvalFB;
uint32_t PythonState;

uint32_t py_session;  // odd while the bridge is up; host threads read it, init and clean-up move it

PyWaitQueue wait_queue = {nullptr, nullptr, 1};
uint32_t py_cycle;
uint32_t py_cycle_at_init;  // calls stamped before it belong to an earlier run

// The longest calling gap a waiting block is granted: 50 cycles, one second at the 20 ms tick.
constexpr uint32_t PY_MAX_CALL_GAP = 50;

char host_text[STR_MAX_LEN + 1];

// The tick thread's own view of PythonState: only it writes the state while cycles run.
uint32_t py_state(void) {
    return std::atomic_ref<uint32_t>(PythonState).load(std::memory_order_relaxed);
}

// ---- The run a host call belongs to ----

struct HostRun {
    uint32_t session;
    TvSem* lock;
    TvSem* wake;
};

// [session] acquire side.
uint32_t load_session(void) {
    return std::atomic_ref<uint32_t>(py_session).load(std::memory_order_acquire);
}

// Init and clean-up, on the frame's thread one at a time: the next odd (up) or even (down)
// number. [session] release side.
void move_session(bool up) {
    std::atomic_ref<uint32_t> session(py_session);
    uint32_t now = session.load(std::memory_order_relaxed);
    bool is_up = (now & 1u) != 0;
    if (up)
        now += is_up ? 2u : 1u;
    else if (is_up)
        now += 1u;
    session.store(now, std::memory_order_release);
}

// The caller's run and its semaphores; false when the bridge is not up or the handles already
// belong to a later run.
bool enter_run(HostRun* run) {
    run->session = load_session();
    if ((run->session & 1u) == 0) return false;  // not up: PythonState is PY_FINISHING or 0
    run->lock = plc_python_lock_sem();
    run->wake = plc_python_wake_sem();
    return load_session() == run->session;
}

bool run_ended(const HostRun& run) {
    return load_session() != run.session;
}

// Takes the run's lock; false, holding nothing, when the wait failed or the run has ended.
bool lock_run(const HostRun& run) {
    if (plc_lock_python_on(run.lock) != 0) return false;
    if (!run_ended(run)) return true;
    plc_unlock_python_on(run.lock);
    return false;
}

// A length byte above 126 (only forcing makes one) counts as 126.
uint8_t string_length(const IEC_STRING& text) {
    uint8_t len = text.len;
    return len > STR_MAX_LEN ? STR_MAX_LEN : len;
}

// A STRING copy between record fields: all 127 bytes, the length capped.
void copy_string(ValueCell<IEC_STRING>& to, const ValueCell<IEC_STRING>& from) {
    iec_assign(to, [&] {
        IEC_STRING text = iec_get(from);
        text.len = string_length(text);
        return text;
    });
}

void set_bool(ValueCell<IEC_BOOL>& cell, IEC_BOOL value) {
    iec_assign(cell, [&] { return value; });
}

void set_state(PyExchangeRecord* block, IEC_DINT state) {
    iec_assign(block->EXCH_STATE, [&] { return state; });
}

// Host side, under the lock: the result into EXCH_TEXT of a block in EXCH_TAKEN.
void deliver(PyExchangeRecord* block, const char* result) {
    IEC_STRING& text = block->EXCH_TEXT.value;
    if (!(iec_flags(block->EXCH_TEXT) & CELL_FORCED)) {
        if (!result) {
            iec_relaxed_store(text.len, uint8_t{0});
            return;
        }
        uint8_t len = 0;
        while (len < STR_MAX_LEN && result[len] != '\0') ++len;
        iec_relaxed_store(text.len, len);
        for (uint8_t i = 0; i < len; ++i) iec_relaxed_store(text.body[i], result[i]);
        return;
    }
    // Forced: the length stays; its characters come from the result, NUL past its end.
    if (!result) return;
    uint8_t len = string_length(iec_relaxed_load(text));
    bool ended = false;
    for (uint8_t i = 0; i < len; ++i) {
        ended = ended || result[i] == '\0';
        iec_relaxed_store(text.body[i], ended ? '\0' : result[i]);
    }
}

// Host side, under the lock: the request of a block just taken, terminated, into host_text.
void copy_out(const PyExchangeRecord* block) {
    IEC_STRING text = iec_get(block->EXCH_TEXT);
    uint8_t len = string_length(text);
    for (uint8_t i = 0; i < len; ++i) host_text[i] = text.body[i];
    host_text[len] = '\0';
}

// Tick thread, under the lock: may this block post now?
bool may_post(PyExchangeRecord* block) {
    PyExchangeRecord* slot = EvalFBs[Current_PLC_EvalFB];
    if (slot == block) return true;  // a stale claim of its own (forced EXCH_STATE)
    if (slot) return false;
    return wait_queue.head == nullptr || wait_queue.head == block;
}

void post(PyExchangeRecord* block, int poll) {
    if (py_queue_contains(&wait_queue, block)) py_queue_remove(&wait_queue, block);
    EvalFBs[Current_PLC_EvalFB] = block;
    copy_string(block->EXCH_TEXT, block->LATCHED_SCRIPT);
    if (poll)
        set_bool(block->PENDING, 0);
    else
        set_bool(block->DONE, 0);
    set_state(block, EXCH_POSTED);
    // Relaxed: only this thread reads the bit, in __publish_py_ext.
    std::atomic_ref<uint32_t>(PythonState).fetch_or(PY_WAKE_PENDING, std::memory_order_relaxed);
    Current_PLC_EvalFB = 0;
}

}  // namespace

int __init_py_ext(intptr_t, intptr_t) {
    Current_Python_EvalFB = 0;
    Current_PLC_EvalFB = 0;
    EvalFBs[0] = nullptr;
    py_queue_reset(&wait_queue);
    py_cycle_at_init = py_cycle;
    // Relaxed: no cycle runs yet and the thread start orders it before the first; a host call
    // reads it only after the session store below.
    std::atomic_ref<uint32_t>(PythonState).store(0, std::memory_order_relaxed);
    move_session(true);
    return 0;
}

void __cleanup_py_ext(void) {
    // Relaxed: host calls learn of the end from py_session, stored next.
    std::atomic_ref<uint32_t>(PythonState).store(PY_FINISHING, std::memory_order_relaxed);
    // Before the post, so that the woken host sees its run ended.
    move_session(false);
    UnBlockPythonCommands();
}

void __retrieve_py_ext(void) {
    ++py_cycle;
    uint32_t state = TryLockPython() ? PY_HELD_BY_PLC : 0u;
    // Relaxed: only this thread reads it while cycles run; the lock itself orders the shared
    // data.
    std::atomic_ref<uint32_t>(PythonState).store(state, std::memory_order_relaxed);
}

void __publish_py_ext(void) {
    uint32_t state = py_state();
    if (!(state & PY_HELD_BY_PLC)) return;
    // The slot stayed free through this whole cycle (only the host frees it, and it could not
    // run): a head that was not called missed a chance; once it has missed more than its own
    // calling rhythm explains, it is taken to be no longer called.
    PyExchangeRecord* head = wait_queue.head;
    if (!EvalFBs[Current_PLC_EvalFB] && head && head->wait.last_call != py_cycle &&
        ++head->wait.missed >= head->wait.gap)
        py_queue_remove(&wait_queue, head);
    if (state & PY_WAKE_PENDING) UnBlockPythonCommands();
    UnLockPython();
}

void __PythonEvalFB(int poll, PyExchangeRecord* data__) {
    PyWaitLink& link = data__->wait;
    uint32_t since = py_cycle - link.last_call;
    bool first_call = since >= py_cycle - py_cycle_at_init;
    link.gap = first_call || since == 0 ? 1 : (since < PY_MAX_CALL_GAP ? since : PY_MAX_CALL_GAP);
    link.last_call = py_cycle;
    // Also a call in a cycle without the lock: the block is still on the program's path.
    link.missed = 0;

    IEC_BOOL req = iec_get(data__->REQ);
    if (!req) set_bool(data__->DONE, 0);
    if (req && (poll || !iec_get(data__->REQ_PREV)) && !iec_get(data__->PENDING)) {
        set_bool(data__->PENDING, 1);
        copy_string(data__->LATCHED_SCRIPT, data__->SCRIPT);
    }
    set_bool(data__->REQ_PREV, req);

    if (!(py_state() & PY_HELD_BY_PLC)) return;

    if (iec_get(data__->EXCH_STATE) == EXCH_ANSWERED) {
        copy_string(data__->REPLY, data__->EXCH_TEXT);
        set_bool(data__->DONE, 1);
        set_state(data__, EXCH_IDLE);
        if (!poll) set_bool(data__->PENDING, 0);
    } else if (poll) {
        set_bool(data__->DONE, 0);
    }

    bool queued = py_queue_contains(&wait_queue, data__);
    if (!iec_get(data__->PENDING) || iec_get(data__->EXCH_STATE) != EXCH_IDLE) {
        if (queued) py_queue_remove(&wait_queue, data__);  // nothing to post any more
        return;
    }
    if (may_post(data__)) {
        post(data__, poll);
        return;
    }
    if (!queued) py_queue_push(&wait_queue, data__);
}

const char* PythonIterator(const char* result, void** id) {
    HostRun run;
    if (!enter_run(&run) || !lock_run(run)) return nullptr;
    PyExchangeRecord* block = EvalFBs[Current_Python_EvalFB];
    if (block && iec_get(block->EXCH_STATE) == EXCH_TAKEN) {
        deliver(block, result);
        EvalFBs[Current_Python_EvalFB] = nullptr;
        set_state(block, EXCH_ANSWERED);
        Current_Python_EvalFB = 0;
        block = EvalFBs[Current_Python_EvalFB];
    }
    while (!block || iec_get(block->EXCH_STATE) != EXCH_POSTED) {
        plc_unlock_python_on(run.lock);
        if (plc_wait_python_on(run.wake) != 0 || run_ended(run) || !lock_run(run)) return nullptr;
        block = EvalFBs[Current_Python_EvalFB];
    }
    set_state(block, EXCH_TAKEN);
    copy_out(block);
    *id = block;
    plc_unlock_python_on(run.lock);
    return host_text;
}
