// The module's log: four lockless rings of 16384 bytes, one per level 0..3, appended from any
// thread and read back by message index from the host's threads.
//
// Data structures
// ---------------
// Per level there is a byte ring and a 64-bit cursor, each cursor on a cache line of its own:
//
//     cursor  = count << 32 | offset
//     offset  = ring position just past the newest record (0..16383)
//     count   = messages appended since load or ResetLogCount = index of the next message
//
// A record is the caller's message bytes followed directly by a LogTrailer (20 bytes, five
// native 32-bit words: index, size, tick, seconds, nanoseconds). Records lie back to back and
// wrap at the ring's end like any other bytes, message and trailer alike:
//
//     ... | msg k-1 | trl k-1 | msg k | trl k | msg k+1 ...    | trl k+1 |  (wraps)
//                                                                         ^ offset
//
// Walking backwards from the offset, the trailer of each record lies 20 bytes before the
// start of the later record's message, and its message `size` bytes before the trailer; the
// indices fall by one per record until the walk meets bytes that newer records overwrote.
// A message holds at most 16363 bytes, so a record never covers the whole ring.
//
// Record states and who moves them
// --------------------------------
//   free/stale  -> reserved   a writer's compare-exchange on the cursor ([LOG-W1]) hands it
//                             [offset, offset + size + 20); the cursor now counts it.
//   reserved    -> written    the same writer copies the message bytes and the trailer words
//                             other than the index, all relaxed, outside any lock.
//   written     -> published  the same writer stores the trailer's index word with release
//                             ([LOG-W2]); from here on a reader can validate the record.
//   published   -> overwritten  later writers whose regions wrap over it, message first; the
//                             trailer loses its index when they reach it.
//   any         -> stale      ResetLogCount moves every cursor back to offset 0, count 0
//                             (relaxed stores, not synchronised with writers or readers).
//
// What a reader may see half-written, and how it rejects it
// ---------------------------------------------------------
// A reader loads the cursor once ([LOG-R1]), then walks trailers, loading each index word with
// acquire ([LOG-R2]) before anything else of the record.
// - Reserved but not yet published: the bytes where the trailer will be still hold an older
//   record's bytes, so the index word is not the one the walk expects: result 0.
// - Published: the acquire load that read the new index synchronises with the writer's
//   release, so the size, tick, time and message bytes behind it are the writer's.
// - Being overwritten: a newer writer may be copying over the record while the reader reads.
//   If the trailer's index is already gone the walk stops (0); if only the message bytes are
//   hit, the reader returns the stored size with bytes partly from the newer record. This
//   is the one thing a reader is not protected from, and the oldest record answered after a
//   wrap may lack its first bytes in the same way.
// - A trailer met after the index chain broke holds arbitrary bytes. If its index word equals
//   the requested index it is used, but a size word above 16363 makes it unavailable (0).
// Every position is masked into the ring and every copy is bounded by the ring, so no read
// or write ever leaves the level's 16384 bytes, whatever a reader meets. Ring bytes are only
// touched with atomic accesses, so the intended races are well defined: a copy moves 8-byte
// words, with 4-, 2- and 1-byte accesses only to reach and leave 8-byte alignment, each access
// aligned to its size. The index word of a trailer is stored and loaded in the same pieces.
//
// Ordering points and their pairs
// -------------------------------
//   [LOG-W1] writer: AtomicCompareExchange64 (native, lock-free) on the level's cursor. Orders
//            writers among themselves: every success gets a region of its own and the next
//            index.
//            The writer does not read the cursor first: its first exchange is made on a guess
//            (0); a wrong guess only makes the exchange fail, and its result is the value to
//            retry with.
//   [LOG-W2] writer: release store of the trailer's index word (of each piece, where it is not
//            4-byte aligned or the ring's end splits it), after the message bytes and the
//            other trailer words.                                  pairs with [LOG-R2]
//   [LOG-R2] reader: acquire load of a trailer's index word, before the size, tick, time and
//            message bytes.                                        pairs with [LOG-W2]
//   [LOG-R1] reader: relaxed load of the cursor. Pairs with nothing: the cursor only says where
//            the walk starts; a record counts only once its trailer validates at [LOG-R2].
#pragma once

#include <cstdint>

#include "runtime/export.h"

constexpr uint32_t LOG_LEVELS = 4;
constexpr uint32_t LOG_BUFFER_SIZE = 16384;  // bytes per level, a power of two
constexpr uint32_t LOG_MAX_MESSAGE = 16363;  // message plus trailer stays below the ring size

// Follows every message in its ring; the record layout the host may rely on.
struct LogTrailer {
    uint32_t msgidx;     // the level's count when the space was reserved
    uint32_t msgsize;    // message bytes in front of this trailer
    uint32_t tick;       // __tick when logged
    uint32_t time_sec;   // wall time from PLC_GetTime when logged
    uint32_t time_nsec;  // (millisecond resolution)
};
static_assert(sizeof(LogTrailer) == 20);

// Any thread, also several at once on one level. Lock-free: never blocks (writers of one level
// only retry their compare-exchange when another came first) and allocates nothing. Stores `size`
// bytes of `buf` as the level's next message: 1 when stored. 0 when rejected: a size above 16363
// (then "Logging error : message too big", with its NUL, is logged at level 0 instead, whatever the
// level), or a level of 4 or more (nothing stored).
TV_EXPORT int LogMessage(uint8_t level, const char* buf, uint32_t size);

// Any thread, non-blocking. The number of messages of the level since load or the last
// ResetLogCount; 0 for a level of 4 or more.
TV_EXPORT uint32_t GetLogCount(uint8_t level);

// Any thread, non-blocking. Copies the first min(max_size, stored size) bytes of message
// `msgidx` into `buf` (no terminator) and stores its tick and wall time through the three
// pointers. Returns the stored size (larger than max_size when the copy was cut short); 0 when
// the message is not available: never logged, already overwritten, a level of 4 or more. A
// 0-byte message also gives 0, but fills the three out values.
TV_EXPORT uint32_t GetLogMessage(uint8_t level, uint32_t msgidx, char* buf, uint32_t max_size,
                                 uint32_t* tick, uint32_t* tv_sec, uint32_t* tv_nsec);

// Host thread. Restarts every level at index 0 and position 0; the ring bytes stay. Not
// synchronised with writers or readers running at the same moment.
TV_EXPORT void ResetLogCount(void);
