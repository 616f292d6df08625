// The debugger's per-cycle pass and the hand-over of debug samples between the tick thread and
// the host's debug reader.
//
// debug_buffer and buffer_cursor belong to exactly one side at a time; buffer_state says which.
// It holds the run the buffer belongs to (debug_session, below) beside the phase BUFFER_FREE or
// BUFFER_BUSY (state_word), so that the exchanges of one run can never match a state of another:
//
//   FREE(r) --(tick thread, __publish_debug: compare-exchange FREE(r) -> BUSY(r))----> BUSY(r)
//   BUSY(r) --(host, FreeDebugData of a reader of run r: exchange BUSY(r) -> FREE(r))--> FREE(r)
//   any     --(start-up thread, __init_debug: plain store, no tick thread yet)----> FREE(next)
//
// Both exchanges are AtomicCompareExchange, which is a full barrier. The tick thread owns the
// buffer from its successful exchange until its signal (InitiateDebugTransfer), the host from
// the return of its wait (WaitDebugData) until FreeDebugData. While the state is BUSY the tick
// thread takes no sample and leaves buffer_cursor alone, however many cycles pass. Nothing else
// writes buffer_cursor while the buffer is BUSY: the clean-up at stop leaves the buffer, and a
// sample still BUSY then, as it is.
//
// Ordering pairs:
//   [free]   the host's exchange BUSY -> FREE, after it read the sample, pairs with the tick
//            thread's exchange FREE -> BUSY, before it writes the next one: the host's reads
//            happen before the tick thread's writes.
//   [signal] the tick thread's post of debug_wait_sem, after it wrote the sample, buffer_cursor
//            and buffer_state, pairs with the host's wait: the host sees the complete sample.
// buffer_cursor itself is a relaxed atomic: the pairs above order it.
//
// Across a stop and the next start: a reader belongs to the run it began its wait in.
// debug_session counts the clean-ups; GetDebugData samples it with that run's wake-up
// semaphore, waits only on that one, and records the run in reader_session. After the wait the
// reader is handed a sample exactly when buffer_state is BUSY of its run; anything else is the
// stop, handed out as a sample of size 0. The last cycle of a run and its clean-up both post the
// wake-up, and a wake-up semaphore keeps one post only. So at a stop:
//
//   1. tick thread, last cycle: FREE(r) -> BUSY(r), packs, posts (count 1); the thread ends.
//   2. reader, blocked in its wait: woken (count 0), or not yet scheduled (count 1).
//   3. stopping thread, __cleanup_debug: debug_session r -> r+1, posts (lost if count 1).
//   4. reader: looks at the buffer and at debug_session.
//
// Had the clean-up reset buffer_cursor in step 3, or the reader judged the stop by debug_session
// in step 4, the reader would take the last cycle's sample for the stop, and lose it.
// It now gets the sample, since the state is still BUSY(r). The stop it is then owed may have
// had its post merged into the sample's: reader_owes_stop records that the reader's latest
// wait handed out a sample, and its next GetDebugData, finding its run ended and no later run
// started, returns the stop at once, without waiting. FreeDebugData changes no state for a
// reader whose run has ended (it ends that reader's hold, below), and it exchanges only BUSY of
// the reader's run: a reader of an old
// run that frees late, whatever its stall (even across a whole stop, start and first cycle
// between its check of the run and its exchange), finds the next run in the state and leaves
// that run's sample (and its pending wake-up) to the reader that fetches it. The host runs one
// reader loop at a time, so one reader_session serves.
//
// __init_debug stores FREE of the new run over whatever it finds, as a host is promised a free
// buffer at every start; the buffer's bytes may still be a reader's. reader_hold names the run
// of a reader from the start of its GetDebugData (before its wait) until it has let its sample
// go: at once when it gets the stop or its wait fails, else at its FreeDebugData or its next
// GetDebugData (one reader loop: a reader that asks again is done with the sample before).
// While the hold names an earlier run than the state's, the tick thread packs nothing, so a
// reader that holds a sample across a stop and a start never reads it under the new run's
// writes. And when the start finds BUSY(r), unread or held, with the hold of run r, it leaves
// that sample for the reader of run r (left_sample, left_size): a reader woken by the last cycle
// that looks only after the next start gets it, from debug_buffer as ever, in place of the stop,
// and the new run samples from the cycle after the reader let it go. Only the reader of run r
// receives it, which decodes it by that run's registrations; the new run's readers never see it.
//   [hold]    the reader's release stores that end a hold, after its reads of the sample, pair
//             with the tick thread's load of the hold before it packs. The hold's seq_cst store
//             before the reader looks at the state, the start's seq_cst store of the state and
//             the tick thread's seq_cst load of the hold order a reader that began in run r
//             against the next run: either the reader sees the new state (and does not read a
//             sample of its own run from the buffer), or the tick thread sees its hold.
//   [leave]   the start's stores of left_sample and left_size, before its store of the state,
//             pair with the reader's load of the state that sees the new run.
//   [session] the clean-up's release increment, before its post, pairs with the reader's
//             acquire load after its wait; startPLC's release stores of the new handles come
//             after the increment, so a reader that loads a new handle sees the new count.
//
// In virtual time (runtime/plc_frame.h) a cycle waits, at most 1 s, for the host's free of an
// outstanding sample before it publishes (wait_for_free_sample): FreeDebugData posts
// plc_debug_free_sem after its exchange. The exchanges order the buffer as above; the post and
// the wait only wake the cycle.
//
// A sample is only taken inside the debug section (TryEnterDebugSection), so registrations made
// between suspendDebug(0) and resumeDebug never overlap the packing. The per-cycle pass re-applies
// forces, saves the retained variables and re-forces outputs in every cycle, sample or not.
#include <array>
#include <atomic>
#include <cstring>

#include "debugger/cycle_walk.h"
#include "debugger/debug_table.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"
#include "runtime/plc_retain.h"

int32_t buffer_state = BUFFER_FREE;
uint8_t* buffer_cursor = debug_buffer;
void (*debug_free_hook)(void) = nullptr;

namespace {

uint32_t debug_session;   // clean-ups so far; bumped by __cleanup_debug only
uint32_t reader_session;  // the run of the reader's latest wait; host reader only
bool reader_owes_stop;    // that wait handed out a sample: the run's stop is still to come
// The run of a reader inside GetDebugData or holding the sample it got (hold_word), 0 for none;
// written by the host reader, read by the tick thread and by __init_debug.
int32_t reader_hold;
// A last sample that __init_debug left in debug_buffer for the reader of its run (hold_word of
// that run, 0 for none), and its size.
int32_t left_sample;
uint32_t left_size;

// [session] acquire side.
uint32_t load_session(void) {
    return std::atomic_ref<uint32_t>(debug_session).load(std::memory_order_acquire);
}

// buffer_state: the run in the upper 31 bits, the phase in the lowest. Runs compare modulo 2^31.
constexpr uint32_t kPhaseBits = 1;
constexpr uint32_t kPhaseMask = (1u << kPhaseBits) - 1;

int32_t state_word(uint32_t run, int32_t phase) {
    return static_cast<int32_t>((run << kPhaseBits) | static_cast<uint32_t>(phase));
}

int32_t phase_of(int32_t word) {
    return static_cast<int32_t>(static_cast<uint32_t>(word) & kPhaseMask);
}

uint32_t run_of(int32_t word) {
    return static_cast<uint32_t>(word) >> kPhaseBits;
}

bool same_run(uint32_t a, uint32_t b) {
    return ((a ^ b) << kPhaseBits) == 0;
}

// Relaxed: the exchanges and the [signal] pair order what the state guards.
int32_t load_state(void) {
    return std::atomic_ref<int32_t>(buffer_state).load(std::memory_order_relaxed);
}

int32_t hold_word(uint32_t run) {
    return state_word(run, BUFFER_BUSY);
}

std::atomic_ref<int32_t> hold(void) {
    return std::atomic_ref<int32_t>(reader_hold);
}

// [hold] release side: the reader's reads of the sample it held are done.
void release_hold(void) {
    hold().store(0, std::memory_order_release);
}

template <typename T>
T load_reader(T& variable) {
    return std::atomic_ref<T>(variable).load(std::memory_order_relaxed);
}

template <typename T>
void store_reader(T& variable, T value) {
    std::atomic_ref<T>(variable).store(value, std::memory_order_relaxed);
}

}  // namespace

static uint8_t* load_cursor(void) {
    return std::atomic_ref<uint8_t*>(buffer_cursor).load(std::memory_order_relaxed);
}

static void store_cursor(uint8_t* cursor) {
    std::atomic_ref<uint8_t*>(buffer_cursor).store(cursor, std::memory_order_relaxed);
}

void __init_debug(void) {
    // [leave] A reader of the ended run is inside GetDebugData or holds its sample: an unread
    // last sample stays in the buffer for it (the tick thread leaves the buffer alone while that
    // hold lasts). Also one left at an earlier start whose reader still has not come.
    const int32_t held = hold().load(std::memory_order_seq_cst);
    const int32_t last = load_state();
    std::atomic_ref<int32_t> left(left_sample);
    if (held == 0 || left.load(std::memory_order_relaxed) != held) {
        int32_t keep = 0;
        if (phase_of(last) == BUFFER_BUSY && held == hold_word(run_of(last))) {
            std::atomic_ref<uint32_t>(left_size).store(
                static_cast<uint32_t>(load_cursor() - debug_buffer), std::memory_order_relaxed);
            keep = held;
        }
        left.store(keep, std::memory_order_relaxed);
    }
    // A BUSY sample's size stays for a reader that may be about to take it; the next packing
    // starts at the buffer's start all the same.
    if (phase_of(last) != BUFFER_BUSY) store_cursor(debug_buffer);
    // The run that begins now: the clean-up of the previous one has counted it already.
    // [leave] release side: a reader that sees this state also sees left_sample and left_size.
    std::atomic_ref<int32_t>(buffer_state)
        .store(state_word(load_session(), BUFFER_FREE), std::memory_order_seq_cst);
    retain_offset = 0;
    debug_prepare_table();
    InitRetain();
    if (!retain_restore()) {
        static const char kMessage[] = "RETAIN memory invalid - defaults used";
        LogMessage(1, kMessage, sizeof kMessage);
    }
    retain_offset = 0;
    // The program's init and the restore store over forced variables; the first cycle already
    // sees the forced values again.
    debug_reapply_forces();
}

void __cleanup_debug(void) {
    // The buffer stays as it is: a sample still BUSY belongs to the reader (see the overview).
    // [session] release side: before the post, so that the woken reader sees its run ended.
    std::atomic_ref<uint32_t>(debug_session).fetch_add(1, std::memory_order_release);
    InitiateDebugTransfer();  // [signal] a waiting reader returns with a sample of size 0
    CleanupRetain();
}

void __retrieve_debug(void) {}

namespace {

// One word of a cell at byte `at` of its value, read atomically, stored plainly into the sample.
template <typename W>
inline void pack_word(uint8_t* to, const void* from, uint32_t at) {
    const W w =
        iec_relaxed_load(*reinterpret_cast<const W*>(static_cast<const uint8_t*>(from) + at));
    std::memcpy(to + at, &w, sizeof w);
}

// Appends a plain cell's value of N bytes (1, 2, 4 or 8) to the sample: read from the cell in one
// or two atomic words (a cell is aligned to its type, an 8-byte value to 4 at least), stored
// plainly, since the buffer is the tick thread's until the signal.
template <uint32_t N>
inline void pack_value(uint8_t* to, const void* from) {
    if constexpr (N == 1) {
        pack_word<uint8_t>(to, from, 0);
    } else if constexpr (N == 2) {
        pack_word<uint16_t>(to, from, 0);
    } else if constexpr (N == 4) {
        pack_word<uint32_t>(to, from, 0);
    } else {
        static_assert(N == 8);
        pack_word<uint32_t>(to, from, 0);
        pack_word<uint32_t>(to, from, 4);
    }
}

// The value size of the plain cells that the walk handles itself, by TypeCode: every plain code
// but STRING; 0 for the other codes, whose entries DebugIterator or RetainIterator handle.
constexpr uint32_t kFastCodes = 64;
constexpr std::array<uint8_t, kFastCodes> fast_sizes(void) {
    std::array<uint8_t, kFastCodes> at{};
    for (TypeCode code = 0; code < TYPE_CODE_POINTER_BASE; ++code) {
        if (code != STRING_ENUM) at[code] = static_cast<uint8_t>(TypeCodeSize(code));
    }
    return at;
}
constexpr std::array<uint8_t, kFastCodes> kFastSize = fast_sizes();

// The per-cycle walk: what DebugIterator (Sample) or RetainIterator does for every entry, in
// table order, as __for_each_variable_do with the iterator would walk them. A plain cell that is
// not a STRING, the kind almost every table is made of, is handled in the loop itself: an entry
// that is neither traced nor retained costs the load of its descriptor and of its flags byte, a
// traced one in addition a load and a store of its value, by a switch on its size. Any other
// entry goes through the iterator itself.
template <bool Sample>
void walk_table(void) {
    uint8_t* cursor = debug_buffer;
    uint8_t* const end_of_buffer = debug_buffer + debug_buffer_size;
    const DebugVarDesc* const end = dbgvardsc + dbgvardsc_count;
    for (const DebugVarDesc* dsc = dbgvardsc; dsc != end; ++dsc) {
        const TypeCode type = dsc->type;
        const uint32_t size = type < kFastCodes ? kFastSize[type] : 0;
        if (size == 0) {
            if (type == TYPE_CODE_NONE) continue;
            if constexpr (Sample) {
                store_cursor(cursor);
                DebugIterator(dsc);
                cursor = load_cursor();
            } else {
                RetainIterator(dsc);
            }
            continue;
        }
        auto* cell = static_cast<uint8_t*>(dsc->ptr);
        // The flags byte follows the value (debugger/debug_cell.h); relaxed as in load_flags.
        const uint8_t flags = std::atomic_ref<uint8_t>(cell[size]).load(std::memory_order_relaxed);
        if (!(flags & (CELL_TRACED | CELL_RETAINED))) continue;
        // A plain cell is never an output: nothing is copied into storage of its own.
        if constexpr (Sample) {
            if ((flags & CELL_TRACED) && size <= static_cast<uint32_t>(end_of_buffer - cursor)) {
                switch (size) {
                    case 1:
                        pack_value<1>(cursor, cell);
                        break;
                    case 2:
                        pack_value<2>(cursor, cell);
                        break;
                    case 4:
                        pack_value<4>(cursor, cell);
                        break;
                    default:
                        pack_value<8>(cursor, cell);
                        break;
                }
                cursor += size;
            }
        }
        if (flags & CELL_RETAINED) {
            Retain(retain_offset, size, cell);
            retain_offset += size;
        }
    }
    if constexpr (Sample) store_cursor(cursor);
}

}  // namespace

// A cycle in virtual time, before it publishes: while debugging is enabled and the host still
// holds the previous sample, wait (at most 1 s) for FreeDebugData's post, so that the host gets
// every cycle's sample. A unit left by a free that no cycle waited for is drained first, so the
// one wait is bounded by the second. stopPLC raises its request before it posts, so a drain
// that takes the stop's post also sees the request.
static void wait_for_free_sample(void) {
    TvSem* freed = plc_debug_free_sem();
    if (freed == nullptr) return;
    tv_platform->sem_try_wait(freed);
    if (plc_run_stop_requested()) return;
    if (std::atomic_ref<uint8_t>(__DEBUG).load(std::memory_order_relaxed) == 0) return;
    if (phase_of(load_state()) != BUFFER_BUSY) return;
    tv_platform->sem_timed_wait(freed, 1000);
}

void __publish_debug(void) {
    if (plc_run_virtual()) wait_for_free_sample();
    debug_reapply_forces();
    retain_offset = 0;
    InValidateRetainBuffer();
    if (!TryEnterDebugSection()) {
        walk_table<false>();
    } else {
        // [free] acquire side: the host has finished with the previous sample. Only this
        // thread leaves FREE, so a word seen FREE stays so until the exchange.
        const int32_t seen = load_state();
        // [hold] acquire side: a reader of an earlier run may still read the buffer; once its
        // hold is seen ended, its reads happened before the packing below.
        const int32_t held = hold().load(std::memory_order_seq_cst);
        const bool old_reader = held != 0 && !same_run(run_of(held), run_of(seen));
        if (phase_of(seen) != BUFFER_FREE || old_reader ||
            AtomicCompareExchange(&buffer_state, seen, state_word(run_of(seen), BUFFER_BUSY)) !=
                seen) {
            walk_table<false>();
        } else {
            walk_table<true>();
            InitiateDebugTransfer();  // [signal] release side
        }
        LeaveDebugSection();
    }
    ValidateRetainBuffer();
}

void DebugIterator(const DebugVarDesc* dsc) {
    tv_debug::walk_entry(dsc, [dsc](const tv_debug::WalkedEntry& e) {
        uint8_t* cursor = load_cursor();
        const auto* from = static_cast<const uint8_t*>(e.visible);
        // A STRING's length byte is read once: a host forcing it meanwhile must not make the
        // sample's length disagree with the characters packed after it.
        const bool string = tv_debug::is_string(dsc->type);
        const uint8_t length = string ? tv_debug::string_length(e.visible) : 0;
        const uint32_t sample = string ? length + 1u : e.size;
        // The table's sizes add up to the buffer's; only a descriptor from outside the table
        // could ask for more, and its value is then left out of the sample.
        const auto used = static_cast<uint32_t>(cursor - debug_buffer);
        const bool fits = sample <= debug_buffer_size - used;
        uint8_t spare[sizeof(IEC_STRING)];
        uint8_t* packed = fits ? cursor : spare;
        if (string) {
            iec_relaxed_store(packed[0], length);
            iec_relaxed_copy(packed + 1, from + 1, length);
        } else {
            iec_relaxed_copy(packed, from, sample);
        }
        if (fits) store_cursor(cursor + sample);
        if ((e.flags & tv_debug::kForcedOutput) == tv_debug::kForcedOutput) {
            iec_relaxed_copy(e.real, packed, sample);
        }
    });
}

int GetDebugData(uint32_t* tick, uint32_t* size, uint8_t** buffer) {
    // The session and the semaphore of one run: a handle that changed under the first look
    // belongs to a later run, so look again.
    uint32_t session;
    TvSem* wake;
    do {
        session = load_session();
        wake = plc_debug_wake_sem();
    } while (load_session() != session);
    // A reader that asks again is done with the sample before.
    release_hold();
    // The latest wait handed out a sample of a run that has ended since, and no later run has
    // started: that run's stop, whose post may have merged with the sample's.
    const uint32_t previous = load_reader(reader_session);
    if (load_reader(reader_owes_stop) && previous != session &&
        same_run(run_of(load_state()), previous)) {
        store_reader(reader_owes_stop, false);
        *tick = plc_tick();
        *size = 0;
        *buffer = debug_buffer;
        return 0;
    }
    store_reader(reader_session, session);
    store_reader(reader_owes_stop, false);
    // [hold] before the look at the state below: a next run's tick thread that finds the buffer
    // free (the start stored it after this hold) then also finds the hold, and leaves the
    // buffer alone; __init_debug finds it and leaves the run's last sample.
    hold().store(hold_word(session), std::memory_order_seq_cst);
    if (plc_wait_debug_data_on(wake, tick) != 0) {  // [signal] acquire side
        release_hold();
        return 1;
    }
    // A sample of the reader's run, also after that run's clean-up, or its last one that the
    // next start left for it; anything else is the stop.
    uint32_t taken = 0;
    const int32_t state = std::atomic_ref<int32_t>(buffer_state).load(std::memory_order_seq_cst);
    bool sample = state == state_word(session, BUFFER_BUSY);
    if (sample) {
        taken = static_cast<uint32_t>(load_cursor() - debug_buffer);
    } else if (std::atomic_ref<int32_t>(left_sample).load(std::memory_order_relaxed) ==
               hold_word(session)) {
        // [leave] acquire side: the state of the next run was seen.
        sample = true;
        taken = std::atomic_ref<uint32_t>(left_size).load(std::memory_order_relaxed);
    }
    if (!sample) release_hold();
    store_reader(reader_owes_stop, sample);
    *size = taken;
    *buffer = debug_buffer;
    return 0;
}

int FreeDebugData(void) {
    release_hold();
    // A reader of an earlier run: its sample went with that run.
    const uint32_t run = load_reader(reader_session);
    if (run != load_session()) {
        std::atomic_ref<int32_t> left(left_sample);
        int32_t mine = hold_word(run);
        left.compare_exchange_strong(mine, 0, std::memory_order_relaxed);
        return BUFFER_FREE;
    }
    if (debug_free_hook) debug_free_hook();
    // [free] release side: the host's reads of the sample are done. Only a sample of the
    // reader's run matches; a later run's state makes this a no-op.
    const int32_t busy = state_word(run, BUFFER_BUSY);
    const bool released =
        AtomicCompareExchange(&buffer_state, busy, state_word(run, BUFFER_FREE)) == busy;
    // A cycle in virtual time may be waiting for this (wait_for_free_sample).
    if (released) {
        if (TvSem* freed = plc_debug_free_sem()) tv_platform->sem_post(freed);
    }
    return released ? BUFFER_BUSY : BUFFER_FREE;
}
