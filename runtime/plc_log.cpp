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

// Relaxed, for [LOG-R1] and the writer's first guess before [LOG-W1]: neither pairs with a
// store, since a record only counts once its trailer validates.
inline int64_t load_cursor(uint8_t level) {
    return std::atomic_ref<int64_t>(LogCursor[level].cursor).load(std::memory_order_relaxed);
}

// Ring bytes are only touched atomically: a reader may read while a writer copies.
inline void put_byte(unsigned char* dst, unsigned char v, std::memory_order mo) {
    std::atomic_ref<unsigned char>(*dst).store(v, mo);
}
inline unsigned char get_byte(const unsigned char* src, std::memory_order mo) {
    return std::atomic_ref<unsigned char>(*const_cast<unsigned char*>(src)).load(mo);
}

// Relaxed stores of n bytes into one piece of a ring, 8 at a time where the ring is aligned.
void ring_put(unsigned char* dst, const unsigned char* src, uint32_t n) {
    for (; n > 0 && (reinterpret_cast<uintptr_t>(dst) & 7) != 0; --n)
        put_byte(dst++, *src++, std::memory_order_relaxed);
    for (; n >= 8; n -= 8, dst += 8, src += 8) {
        uint64_t word;
        std::memcpy(&word, src, 8);
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(dst))
            .store(word, std::memory_order_relaxed);
    }
    for (; n > 0; --n) put_byte(dst++, *src++, std::memory_order_relaxed);
}

// Relaxed loads of n bytes from one piece of a ring into private memory.
void ring_get(unsigned char* dst, const unsigned char* src, uint32_t n) {
    for (; n > 0 && (reinterpret_cast<uintptr_t>(src) & 7) != 0; --n)
        *dst++ = get_byte(src++, std::memory_order_relaxed);
    for (; n >= 8; n -= 8, dst += 8, src += 8) {
        uint64_t word =
            std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(const_cast<unsigned char*>(src)))
                .load(std::memory_order_relaxed);
        std::memcpy(dst, &word, 8);
    }
    for (; n > 0; --n) *dst++ = get_byte(src++, std::memory_order_relaxed);
}

// n <= LOG_BUFFER_SIZE bytes at ring position pos, wrapping at the end of the ring.
void ring_write(unsigned char* ring, uint32_t pos, const void* src, uint32_t n) {
    auto* s = static_cast<const unsigned char*>(src);
    uint32_t first = n < LOG_BUFFER_SIZE - pos ? n : LOG_BUFFER_SIZE - pos;
    ring_put(ring + pos, s, first);
    ring_put(ring, s + first, n - first);
}

void ring_read(void* dst, const unsigned char* ring, uint32_t pos, uint32_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    uint32_t first = n < LOG_BUFFER_SIZE - pos ? n : LOG_BUFFER_SIZE - pos;
    ring_get(d, ring + pos, first);
    ring_get(d + first, ring, n - first);
}

// [LOG-W2] The index word goes last, with release, after the message and the other trailer
// words: a reader that loads it at [LOG-R2] sees them all. Pairs with [LOG-R2].
void publish_trailer(unsigned char* ring, uint32_t pos, const LogTrailer& t) {
    unsigned char raw[kTrailerSize];
    std::memcpy(raw, &t, kTrailerSize);
    ring_write(ring, (pos + 4) & kRingMask, raw + 4, kTrailerSize - 4);
    if ((pos & 3) == 0) {
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(ring + pos))
            .store(t.msgidx, std::memory_order_release);
    } else {
        // Unaligned or split by the ring's end: each byte is a release store, so whichever of
        // them a reader reads from, it synchronises with this writer.
        for (uint32_t i = 0; i < 4; ++i)
            put_byte(ring + ((pos + i) & kRingMask), raw[i], std::memory_order_release);
    }
}

// [LOG-R2] Acquire load of a trailer's index word, before anything else of its record.
// Pairs with [LOG-W2].
uint32_t load_trailer_index(const unsigned char* ring, uint32_t pos) {
    if ((pos & 3) == 0) {
        return std::atomic_ref<uint32_t>(
                   *reinterpret_cast<uint32_t*>(const_cast<unsigned char*>(ring + pos)))
            .load(std::memory_order_acquire);
    }
    unsigned char bytes[4];
    for (uint32_t i = 0; i < 4; ++i)
        bytes[i] = get_byte(ring + ((pos + i) & kRingMask), std::memory_order_acquire);
    uint32_t index;
    std::memcpy(&index, bytes, 4);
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
    // it is now, which is the fresh read to retry with.
    int64_t* cursor = &LogCursor[level].cursor;
    int64_t seen = load_cursor(level);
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
