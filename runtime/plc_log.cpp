// The log rings: reservation by compare-exchange on the level's cursor, copies outside any
// lock, validation by the trailer's index. The states and the ordering points [LOG-*] are
// described in plc_log.h.
#include "runtime/plc_log.h"

#include <atomic>
#include <cstring>

#include "runtime/plc_frame.h"

namespace {

constexpr uint32_t kRingMask = LOG_BUFFER_SIZE - 1;
constexpr uint32_t kTrailerSize = sizeof(LogTrailer);
static_assert((LOG_BUFFER_SIZE & kRingMask) == 0);
static_assert(LOG_MAX_MESSAGE + kTrailerSize == LOG_BUFFER_SIZE - 1);

constexpr char kTooBig[] = "Logging error : message too big";
static_assert(sizeof kTooBig == 32);

alignas(64) unsigned char LogBuff[LOG_LEVELS][LOG_BUFFER_SIZE];

// One cache line per cursor: writers of one level do not slow down those of another.
struct alignas(64) LogCursorLine {
    int64_t cursor;  // count << 32 | offset
};
LogCursorLine LogCursor[LOG_LEVELS];

inline uint32_t cursor_offset(int64_t c) {
    return static_cast<uint32_t>(c) & kRingMask;
}
inline uint32_t cursor_count(int64_t c) {
    return static_cast<uint32_t>(static_cast<uint64_t>(c) >> 32);
}
inline int64_t make_cursor(uint32_t count, uint32_t offset) {
    return static_cast<int64_t>(uint64_t{count} << 32 | offset);
}

// Relaxed, for [LOG-R1]: it pairs with no store, since a record only counts once its trailer
// validates.
inline int64_t load_cursor(uint8_t level) {
    return std::atomic_ref<int64_t>(LogCursor[level].cursor).load(std::memory_order_relaxed);
}

// Ring bytes are only touched atomically, since a reader may read while a writer copies. An
// access never straddles its natural alignment, so each one is a single plain move.
// The memory order is a template argument so that every access compiles to one move.
template <typename T, std::memory_order MO>
inline void put_word(unsigned char* dst, const unsigned char* src) {
    T v;
    std::memcpy(&v, src, sizeof v);
    std::atomic_ref<T>(*reinterpret_cast<T*>(dst)).store(v, MO);
}
template <typename T, std::memory_order MO>
inline void get_word(unsigned char* dst, const unsigned char* src) {
    T v = std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<unsigned char*>(src))).load(MO);
    std::memcpy(dst, &v, sizeof v);
}

// One aligned word of T between the ring and private memory; advances both pointers.
template <typename T, bool ToRing, std::memory_order MO>
inline void move_word(unsigned char*& dst, const unsigned char*& src, uint32_t& n) {
    if constexpr (ToRing)
        put_word<T, MO>(dst, src);
    else
        get_word<T, MO>(dst, src);
    dst += sizeof(T);
    src += sizeof(T);
    n -= static_cast<uint32_t>(sizeof(T));
}

// Moves n bytes between one piece of a ring and private memory in the widest aligned words
// the ring position allows: 1, 2 and 4 bytes up to an 8-byte boundary, 8-byte words, then 4,
// 2 and 1 for the rest. ToRing: dst is in the ring, else src is.
template <bool ToRing, std::memory_order MO>
void ring_move(unsigned char* dst, const unsigned char* src, uint32_t n) {
    auto at = [&] { return reinterpret_cast<uintptr_t>(ToRing ? dst : src); };
    if (n >= 1 && (at() & 1) != 0) move_word<uint8_t, ToRing, MO>(dst, src, n);
    if (n >= 2 && (at() & 2) != 0) move_word<uint16_t, ToRing, MO>(dst, src, n);
    if (n >= 4 && (at() & 4) != 0) move_word<uint32_t, ToRing, MO>(dst, src, n);
    for (; n >= 32;) {  // unrolled: a long message is one pass of 32-byte steps
        move_word<uint64_t, ToRing, MO>(dst, src, n);
        move_word<uint64_t, ToRing, MO>(dst, src, n);
        move_word<uint64_t, ToRing, MO>(dst, src, n);
        move_word<uint64_t, ToRing, MO>(dst, src, n);
    }
    while (n >= 8) move_word<uint64_t, ToRing, MO>(dst, src, n);
    if (n >= 4) move_word<uint32_t, ToRing, MO>(dst, src, n);
    if (n >= 2) move_word<uint16_t, ToRing, MO>(dst, src, n);
    if (n >= 1) move_word<uint8_t, ToRing, MO>(dst, src, n);
}

// n <= LOG_BUFFER_SIZE bytes at ring position pos, wrapping at the end of the ring.
template <std::memory_order MO = std::memory_order_relaxed>
void ring_write(unsigned char* ring, uint32_t pos, const void* src, uint32_t n) {
    auto* s = static_cast<const unsigned char*>(src);
    uint32_t first = n < LOG_BUFFER_SIZE - pos ? n : LOG_BUFFER_SIZE - pos;
    ring_move<true, MO>(ring + pos, s, first);
    ring_move<true, MO>(ring, s + first, n - first);
}

template <std::memory_order MO = std::memory_order_relaxed>
void ring_read(void* dst, const unsigned char* ring, uint32_t pos, uint32_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    uint32_t first = n < LOG_BUFFER_SIZE - pos ? n : LOG_BUFFER_SIZE - pos;
    ring_move<false, MO>(d, ring + pos, first);
    ring_move<false, MO>(d + first, ring, n - first);
}

// [LOG-W2] The index word goes last, with release, after the message and the other trailer
// words: a reader that loads it at [LOG-R2] sees them all. Pairs with [LOG-R2]. Where the word
// is not 4-byte aligned or the ring's end splits it, it is stored in pieces, each a release
// store, so whichever of them a reader reads from, it synchronises with this writer.
void publish_trailer(unsigned char* ring, uint32_t pos, const LogTrailer& t) {
    unsigned char raw[kTrailerSize];
    std::memcpy(raw, &t, kTrailerSize);
    ring_write(ring, (pos + 4) & kRingMask, raw + 4, kTrailerSize - 4);
    ring_write<std::memory_order_release>(ring, pos, raw, 4);
}

// [LOG-R2] Acquire load of a trailer's index word (in the same pieces as its store), before
// anything else of its record. Pairs with [LOG-W2].
uint32_t load_trailer_index(const unsigned char* ring, uint32_t pos) {
    uint32_t index;
    ring_read<std::memory_order_acquire>(&index, ring, pos, 4);
    return index;
}

}  // namespace

int LogMessage(uint8_t level, const char* buf, uint32_t size) {
    if (size > LOG_MAX_MESSAGE) {
        LogMessage(0, kTooBig, sizeof kTooBig);
        return 0;
    }
    if (level >= LOG_LEVELS) return 0;  // there is no ring for it

    LogTrailer trailer;
    trailer.msgsize = size;
    trailer.tick = plc_tick();
    IEC_TIME now;
    PLC_GetTime(&now);
    trailer.time_sec = static_cast<uint32_t>(now.tv_sec);
    trailer.time_nsec = static_cast<uint32_t>(now.tv_nsec);

    // [LOG-W1] Reserve [offset, offset + size + 20). A failed exchange returns the cursor as
    // it is now, which is the fresh read to retry with. The first exchange is made on a guess
    // (0) rather than after a load: under contention the load would fetch the cursor's line
    // shared and the exchange fetch it again for writing, while a failed exchange leaves the
    // line held, so the retry usually succeeds without another transfer.
    int64_t* cursor = &LogCursor[level].cursor;
    int64_t seen = 0;
    uint32_t offset;
    for (;;) {
        offset = cursor_offset(seen);
        trailer.msgidx = cursor_count(seen);
        int64_t next = make_cursor(trailer.msgidx + 1, (offset + size + kTrailerSize) & kRingMask);
        int64_t before = AtomicCompareExchange64(cursor, seen, next);
        if (before == seen) break;
        seen = before;
    }

    unsigned char* ring = LogBuff[level];
    ring_write(ring, offset, buf, size);
    publish_trailer(ring, (offset + size) & kRingMask, trailer);
    return 1;
}

uint32_t GetLogCount(uint8_t level) {
    if (level >= LOG_LEVELS) return 0;
    return cursor_count(load_cursor(level));  // [LOG-R1]
}

uint32_t GetLogMessage(uint8_t level, uint32_t msgidx, char* buf, uint32_t max_size, uint32_t* tick,
                       uint32_t* tv_sec, uint32_t* tv_nsec) {
    if (level >= LOG_LEVELS) return 0;
    int64_t cursor = load_cursor(level);  // [LOG-R1]
    uint32_t pos = cursor_offset(cursor);
    uint32_t expected = cursor_count(cursor);
    if (pos == 0 && expected == 0) return 0;  // nothing logged since load or reset

    // Walk back from the newest trailer until the chain of indices breaks or reaches the
    // requested index.
    const unsigned char* ring = LogBuff[level];
    uint32_t prev_size = 0;
    uint32_t index;
    for (;;) {
        pos = (pos - kTrailerSize - prev_size) & kRingMask;
        index = load_trailer_index(ring, pos);
        expected -= 1;
        if (index != expected || index <= msgidx) break;
        ring_read(&prev_size, ring, (pos + 4) & kRingMask, 4);
    }
    if (index != msgidx) return 0;

    unsigned char raw[kTrailerSize];
    ring_read(raw, ring, pos, kTrailerSize);
    LogTrailer trailer;
    std::memcpy(&trailer, raw, kTrailerSize);
    // A trailer met after the chain broke can carry any size; copying it would leave the ring.
    if (trailer.msgsize > LOG_MAX_MESSAGE) return 0;

    *tick = trailer.tick;
    *tv_sec = trailer.time_sec;
    *tv_nsec = trailer.time_nsec;
    uint32_t n = max_size < trailer.msgsize ? max_size : trailer.msgsize;
    ring_read(buf, ring, (pos - trailer.msgsize) & kRingMask, n);
    return trailer.msgsize;
}

void ResetLogCount(void) {
    // Relaxed and unsynchronised by design: a writer racing with it either retries from the
    // new cursor or finishes its copy where it had reserved.
    for (auto& line : LogCursor)
        std::atomic_ref<int64_t>(line.cursor).store(0, std::memory_order_relaxed);
}
