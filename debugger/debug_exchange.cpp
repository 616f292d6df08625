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
// buffer from its successful exchange until it publishes the sample (ready_word, below), the
// host from its sight of that sample in GetDebugData until FreeDebugData. While the state is BUSY
// the tick thread takes no sample and leaves buffer_cursor alone, however many cycles pass. Nothing
// else writes buffer_cursor while the buffer is BUSY: the clean-up at stop leaves the buffer, and a
// sample still BUSY then, as it is.
//
// The hand-over is an event count, so that the tick thread wakes the reader only when it
// sleeps: a reader busy with the previous sample finds the next one without any wake-up. Each
// packed sample gets a number; ready_word holds the latest complete one's number beside the
// state word it was packed under (BUSY of its run), and reader_taken the number of the latest
// sample the reader took or freed. The reader has an event when ready_word names BUSY of its
// run and a number it has not taken, or when its run has ended (debug_session moved on). It
// looks; finding none it raises reader_waiting, looks again, and only then sleeps on the run's
// wake-up semaphore. The tick thread stores ready_word, then posts the semaphore only if it
// sees reader_waiting:
//
//   reader                                   tick thread
//   ready_word: no event                     packs the sample
//   reader_waiting := 1 (seq_cst)    [sleep] ready_word := (n, BUSY(r)) (seq_cst)   [ready]
//   ready_word: no event? (seq_cst)  [sleep] reader_waiting == 1 (seq_cst)? post    [sleep]
//   sem_wait; reader_waiting := 0; look again
//
// [sleep] is the store-then-load on both sides, all seq_cst: in their single total order either
// the tick thread's load follows the reader's store (it posts), or the reader's second look
// follows the tick thread's store (it sees the sample and does not sleep). No wake-up is lost.
// A post the reader did not need (it saw the sample at its second look) stays in the semaphore;
// the reader's next sleep then returns at once, and it looks again, since the wait is a loop that
// trusts only ready_word and debug_session. The clean-up posts unconditionally (once a run).
//
// Ordering pairs:
//   [free]   the host's exchange BUSY -> FREE, after it read the sample, pairs with the tick
//            thread's exchange FREE -> BUSY, before it writes the next one: the host's reads
//            happen before the tick thread's writes.
//   [ready]  the tick thread's store of ready_word, after it wrote the sample, buffer_cursor
//            and sample_tick, pairs with the reader's load that sees it: the host sees the
//            complete sample.
//   [signal] the post of debug_wait_sem and the reader's wait only wake the reader; what it
//            then reads is ordered by [ready] and [session].
// buffer_cursor itself is a relaxed atomic: the pairs above order it. FreeDebugData marks the
// freed sample taken before its exchange: once the buffer is FREE a next sample may be
// published, and a reader that took that one's number for taken would wait for nothing.
//
// Across a stop and the next start: a reader belongs to the run it began its wait in.
// debug_session counts the clean-ups; GetDebugData samples it with that run's wake-up
// semaphore, waits only on that one, and records the run in reader_session. Once it has an
// event the reader is handed a sample exactly when buffer_state is BUSY of its run; anything
// else is the stop, handed out as a sample of size 0. The last cycle of a run and its clean-up
// are both events, and may reach the reader as one. So at a stop:
//
//   1. tick thread, last cycle: FREE(r) -> BUSY(r), packs, publishes (and posts if the reader
//      sleeps); the thread ends.
//   2. reader: woken, or not yet scheduled, or not yet asleep.
//   3. stopping thread, __cleanup_debug: debug_session r -> r+1, posts.
//   4. reader: finds its event, looks at the buffer and at debug_session.
//
// Had the clean-up reset buffer_cursor in step 3, or the reader judged the stop by debug_session
// in step 4, the reader would take the last cycle's sample for the stop, and lose it.
// It now gets the sample, since the state is still BUSY(r). The stop it is then owed may have
// come as one event with the sample: reader_owes_stop records that the reader's latest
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
void (*debug_sleep_hook)(int step) = nullptr;

namespace {

uint32_t debug_session;   // clean-ups so far; bumped by __cleanup_debug only
uint32_t reader_session;  // the run of the reader's latest wait; host reader only
bool reader_owes_stop;    // that wait handed out a sample: the run's stop is still to come
// The run of a reader inside GetDebugData or holding the sample it got (hold_word), 0 for none;
// written by the host reader, read by the tick thread and by __init_debug.
int32_t reader_hold;
// A last sample that __init_debug left in debug_buffer for the reader of its run (hold_word of
// that run, 0 for none), its size and its tick.
int32_t left_sample;
uint32_t left_size;
uint32_t left_tick;

// The event count (see the overview). ready_word: the latest complete sample's number in the
// upper half, the state word it was packed under in the lower; written by the tick thread.
uint64_t ready_word;
uint32_t samples_packed;  // the number of the latest sample; tick threads only, one run at a time
uint32_t sample_tick;     // the tick of the sample in ready_word; written before [ready]
uint32_t reader_taken;    // the number of the latest sample the reader took or freed; reader only
int32_t reader_waiting;   // 1 while the reader sleeps on the wake-up or is about to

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

std::atomic_ref<uint64_t> ready(void) {
    return std::atomic_ref<uint64_t>(ready_word);
}

std::atomic_ref<int32_t> waiting(void) {
    return std::atomic_ref<int32_t>(reader_waiting);
}

uint32_t number_of(uint64_t ready) {
    return static_cast<uint32_t>(ready >> 32);
}

int32_t state_of(uint64_t ready) {
    return static_cast<int32_t>(static_cast<uint32_t>(ready));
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

// Below, with the retain walk it serves.
void find_walked_entries(void);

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
            std::atomic_ref<uint32_t>(left_tick).store(
                std::atomic_ref<uint32_t>(sample_tick).load(std::memory_order_relaxed),
                std::memory_order_relaxed);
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
    find_walked_entries();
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

// Packs one traced entry that the list walk does not handle itself: its visible value (for a
// STRING its length byte and the characters in use) appended at buffer_cursor, and a forced
// output's storage given the same bytes.
void pack_unpacked(const DebugVarDesc* dsc, const tv_debug::WalkedEntry& e) {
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
}

void pack_entry(const DebugVarDesc* dsc) {
    tv_debug::WalkedEntry e{nullptr, nullptr, 0, 0};
    e.visible = UnpackVar(dsc, &e.real, &e.flags);
    if (!(e.flags & CELL_TRACED)) return;
    e.size = TypeCodeSize(dsc->type);
    pack_unpacked(dsc, e);
}

// The sample: the traced list's entries (debugger/debug_forcing.cpp), ascending, so the values
// lie in index order as hosts decode them, and the walk costs what is traced, not the table's
// size. An entry whose flags lost CELL_TRACED without a reset of the list (only a direct call
// of ResetDebugVariablesIterator) is left out, as the whole-table walk would leave it. A plain
// cell that is not a STRING is packed in the loop itself, by a switch on its size; any other
// entry through pack_entry.
void pack_traced(void) {
    uint8_t* cursor = debug_buffer;
    uint8_t* const end_of_buffer = debug_buffer + debug_buffer_size;
    // Relaxed: the debug section orders the list against its registrations.
    const uint32_t listed =
        std::atomic_ref<uint32_t>(debug_traced_count).load(std::memory_order_relaxed);
    const uint32_t n = listed < dbgvardsc_count ? listed : dbgvardsc_count;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t index =
            std::atomic_ref<uint32_t>(tv_debug_traced[k]).load(std::memory_order_relaxed);
        if (index >= dbgvardsc_count) continue;
        const DebugVarDesc* dsc = dbgvardsc + index;
        const TypeCode type = dsc->type;
        const uint32_t size = type < kFastCodes ? kFastSize[type] : 0;
        if (size == 0) {
            if (type == TYPE_CODE_NONE) continue;
            store_cursor(cursor);
            pack_entry(dsc);
            cursor = load_cursor();
            continue;
        }
        auto* cell = static_cast<uint8_t*>(dsc->ptr);
        // The flags byte follows the value (debugger/debug_cell.h); relaxed as in load_flags.
        const uint8_t flags = std::atomic_ref<uint8_t>(cell[size]).load(std::memory_order_relaxed);
        // A plain cell is never an output: nothing is copied into storage of its own.
        if (!(flags & CELL_TRACED) || size > static_cast<uint32_t>(end_of_buffer - cursor)) {
            continue;
        }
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
    store_cursor(cursor);
}

// How many entries tv_debug_walked holds; set at start-up, before the tick thread runs.
uint32_t walked_count = 0;

// At start-up, once the program's init has marked the retained cells (the marks are only ever
// added there) and the retain store has sized its data area from the same marks: the entries
// that retain_walk does something with. A plain cell that is not retained is left out.
void find_walked_entries(void) {
    walked_count = 0;
    for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
        const DebugVarDesc* dsc = dbgvardsc + i;
        const TypeCode type = dsc->type;
        if (type == TYPE_CODE_NONE) continue;
        const uint32_t size = type < kFastCodes ? kFastSize[type] : 0;
        if (size != 0) {
            // A plain cell's flags byte follows its value (debugger/debug_cell.h).
            auto* cell = static_cast<uint8_t*>(dsc->ptr);
            const uint8_t flags =
                std::atomic_ref<uint8_t>(cell[size]).load(std::memory_order_relaxed);
            if (!(flags & CELL_RETAINED)) continue;
        }
        tv_debug_walked[walked_count++] = i;
    }
}

// The retain walk of every cycle: what RetainIterator does for every entry, in table order, as
// __for_each_variable_do with it would walk them (retained values saved, forced outputs
// re-applied), over the entries where that does something. A plain cell that is not a STRING is
// listed only when retained, and saved in the loop itself; any other entry goes through
// RetainIterator.
void retain_walk(void) {
    for (uint32_t k = 0; k < walked_count; ++k) {
        const DebugVarDesc* dsc = dbgvardsc + tv_debug_walked[k];
        const TypeCode type = dsc->type;
        const uint32_t size = type < kFastCodes ? kFastSize[type] : 0;
        if (size == 0) {
            RetainIterator(dsc);
            continue;
        }
        Retain(retain_offset, size, dsc->ptr);
        retain_offset += size;
    }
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

// Hands the sample just packed under `busy` to the reader: [ready], then a post only when the
// reader sleeps or is about to ([sleep]).
void debug_hand_over(int32_t busy) {
    std::atomic_ref<uint32_t>(sample_tick).store(plc_tick(), std::memory_order_relaxed);
    const uint32_t number = ++samples_packed;
    // [ready] release side, [sleep] the tick thread's store.
    ready().store((uint64_t{number} << 32) | static_cast<uint32_t>(busy),
                  std::memory_order_seq_cst);
    // [sleep] the tick thread's load.
    if (waiting().load(std::memory_order_seq_cst) != 0) InitiateDebugTransfer();  // [signal]
}

void __publish_debug(void) {
    if (plc_run_virtual()) wait_for_free_sample();
    debug_reapply_forces();
    retain_offset = 0;
    InValidateRetainBuffer();
    if (TryEnterDebugSection()) {
        // [free] acquire side: the host has finished with the previous sample. Only this
        // thread leaves FREE, so a word seen FREE stays so until the exchange.
        const int32_t seen = load_state();
        // [hold] acquire side: a reader of an earlier run may still read the buffer; once its
        // hold is seen ended, its reads happened before the packing below.
        const int32_t held = hold().load(std::memory_order_seq_cst);
        const bool old_reader = held != 0 && !same_run(run_of(held), run_of(seen));
        const int32_t busy = state_word(run_of(seen), BUFFER_BUSY);
        if (phase_of(seen) == BUFFER_FREE && !old_reader &&
            AtomicCompareExchange(&buffer_state, seen, busy) == seen) {
            pack_traced();
            // Before the retain walk, which may write the retain file: the reader need not
            // wait for that.
            debug_hand_over(busy);
        }
        LeaveDebugSection();
    }
    // Forced outputs are copied into their storage again here, after a sample gave them the
    // bytes it packed: either way they hold the forced value.
    retain_walk();
    ValidateRetainBuffer();
}

void DebugIterator(const DebugVarDesc* dsc) {
    tv_debug::walk_entry(dsc, [dsc](const tv_debug::WalkedEntry& e) { pack_unpacked(dsc, e); });
}

namespace {

// The reader's event (see the overview): a sample of its run that it has not taken, or the end
// of its run.
bool event_for(uint32_t session) {
    const uint64_t latest = ready().load(std::memory_order_seq_cst);  // [ready], [sleep]
    if (state_of(latest) == hold_word(session) && number_of(latest) != load_reader(reader_taken)) {
        return true;
    }
    return load_session() != session;  // [session] acquire side
}

// Waits for the reader's event, sleeping on its run's wake-up only after it announced that it
// sleeps and looked once more. 0 once there is one; 1 when the wait failed (the run's
// semaphores are closed), with *tick as WaitDebugData leaves it.
int wait_for_event(TvSem* wake, uint32_t session, uint32_t* tick) {
    for (;;) {
        if (event_for(session)) return 0;
        if (debug_sleep_hook) debug_sleep_hook(0);
        waiting().store(1, std::memory_order_seq_cst);  // [sleep] the reader's store
        if (debug_sleep_hook) debug_sleep_hook(1);
        if (event_for(session)) {
            waiting().store(0, std::memory_order_relaxed);
            return 0;
        }
        const int failed = plc_wait_debug_data_on(wake, tick);  // [signal]
        waiting().store(0, std::memory_order_relaxed);
        if (failed != 0) return 1;
    }
}

// The latest sample counts as taken, if it is one of the reader's run: the reader has it, or
// hands it back. A sample of a later run (published while a reader of an ended run stalled)
// stays the next reader's.
void mark_taken(uint32_t run) {
    const uint64_t latest = ready().load(std::memory_order_acquire);  // [ready]
    if (state_of(latest) == hold_word(run)) store_reader(reader_taken, number_of(latest));
}

}  // namespace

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
    // started: that run's stop, which may have come as one event with the sample.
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
    // The stop's tick when the reader finds its run ended without a wait; a wait that wakes
    // stores the tick of the latest post.
    uint32_t woke_tick = plc_tick();
    if (wait_for_event(wake, session, &woke_tick) != 0) {
        release_hold();
        *tick = woke_tick;
        return 1;
    }
    // A sample of the reader's run, also after that run's clean-up, or its last one that the
    // next start left for it; anything else is the stop.
    uint32_t taken = 0;
    uint32_t at = woke_tick;
    const int32_t state = std::atomic_ref<int32_t>(buffer_state).load(std::memory_order_seq_cst);
    bool sample = state == state_word(session, BUFFER_BUSY);
    if (sample) {
        taken = static_cast<uint32_t>(load_cursor() - debug_buffer);
        at = std::atomic_ref<uint32_t>(sample_tick).load(std::memory_order_relaxed);
        mark_taken(session);
    } else if (std::atomic_ref<int32_t>(left_sample).load(std::memory_order_relaxed) ==
               hold_word(session)) {
        // [leave] acquire side: the state of the next run was seen.
        sample = true;
        taken = std::atomic_ref<uint32_t>(left_size).load(std::memory_order_relaxed);
        at = std::atomic_ref<uint32_t>(left_tick).load(std::memory_order_relaxed);
    }
    if (!sample) release_hold();
    store_reader(reader_owes_stop, sample);
    *tick = at;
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
    // Before the exchange, while no next sample can be published (see the overview).
    mark_taken(run);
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
