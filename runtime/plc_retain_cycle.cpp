// The save of the retained values, on the tick thread, at most once a second and in the last
// cycle, and the reads of the restore at start-up.
//
// A save rewrites the whole current file within one cycle: InValidateRetainBuffer opens it
// and writes the header, the iterators hand every retained value to Retain in table order,
// ValidateRetainBuffer appends the CRC and closes it. Until the CRC is written the file fails
// the start-up check, so a save that is interrupted anywhere leaves a file that is never
// restored; what must survive it is one complete file under the other name.
//
// The two names therefore hold, at every moment:
//   - the current file, complete or being rewritten;
//   - the backup, the last complete generation before the current one (or nothing yet).
// Before a save the current file is moved to the backup name only when it is known complete:
// the start-up check accepted the current file itself, or this run's previous save succeeded
// in every write, flush and close. Otherwise (the current file is missing or was left
// incomplete, and the backup is the last good generation) the current file is rewritten in
// place and the backup is left alone. Moving an incomplete file over the backup would destroy
// the only good generation, and a second interruption would then leave none.
//
// The save flushes the stream but does not fsync: the tick thread must not block on the disk.
// A crash of the process loses nothing that was flushed; a power loss may lose the data of the
// latest saves (see README.md).
#include <atomic>
#include <cstdio>

#include "cells/iec_time.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_retain.h"

uint32_t retain_crc;
uint32_t retain_offset;

static IEC_TIME last_save;     // wall time of the latest save; the epoch when the module is loaded
static bool current_complete;  // the current file is complete, it may become the backup
static bool save_ok;           // every call of the save under way has succeeded so far
// Where the stream of the save under way stands, -1 when unknown (after a failed call). The
// values come in table order, each right after the one before: a seek to where the stream
// already is would only flush its buffer, one write call per value.
static long save_position = -1;

// The outcome of the save under way (its first failure), tick thread only.
static uint32_t save_failed_step;
static int32_t save_error;
// Published at the end of each save for tavorin_retain_save_result, which may run on any
// thread: the tick thread stores, the host loads, each value on its own.
static int32_t published_error;
static uint32_t published_step;
static uint32_t published_failures;
static int64_t published_good_ms;

static void note_failure(uint32_t step) {
    if (save_failed_step != TV_RETAIN_STEP_NONE) return;
    save_failed_step = step;
    const int error = tv_platform->last_error();
    save_error = error != 0 ? error : -1;
}

static void publish_save(bool complete) {
    if (complete) {
        const int64_t ms = int64_t{last_save.tv_sec} * 1000 + last_save.tv_nsec / 1000000;
        std::atomic_ref<int64_t>(published_good_ms).store(ms, std::memory_order_relaxed);
        save_failed_step = TV_RETAIN_STEP_NONE;
        save_error = 0;
    } else {
        std::atomic_ref<uint32_t>(published_failures).fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic_ref<uint32_t>(published_step).store(save_failed_step, std::memory_order_relaxed);
    // Release: pairs with the acquire load in tavorin_retain_save_result, so a reader that sees
    // this save's result also sees its count and time above.
    std::atomic_ref<int32_t>(published_error).store(save_error, std::memory_order_release);
}

int32_t tavorin_retain_save_result(uint32_t* failed_step, uint32_t* failures,
                                   int64_t* last_good_ms) {
    // Acquire: pairs with the release store at the end of publish_save.
    const int32_t error = std::atomic_ref<int32_t>(published_error).load(std::memory_order_acquire);
    if (failed_step) {
        *failed_step = std::atomic_ref<uint32_t>(published_step).load(std::memory_order_relaxed);
    }
    if (failures) {
        *failures = std::atomic_ref<uint32_t>(published_failures).load(std::memory_order_relaxed);
    }
    if (last_good_ms) {
        *last_good_ms = std::atomic_ref<int64_t>(published_good_ms).load(std::memory_order_relaxed);
    }
    return error;
}

void retain_note_startup_file(bool current_is_complete) {
    current_complete = current_is_complete;
}

static long data_position(uint32_t offset) {
    return static_cast<long>(uint64_t{retain_info.header_offset} + offset);
}

static bool write_all(const void* data, size_t size) {
    return tv_platform->file_write(data, size, 1, retain_buffer) == 1;
}

int RetainSaveNeeded(void) {
    if (retain_info.retain_size == 0) return 0;
    IEC_TIME now;
    PLC_GetTime(&now);
    // Field by field in 32-bit arithmetic (unsigned, so that a wrap is defined), then
    // normalised as every TIME difference is.
    const IEC_TIME d = iec_time_normalise(IEC_TIME{
        static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec) -
                             static_cast<uint32_t>(last_save.tv_sec)),
        static_cast<int32_t>(static_cast<uint32_t>(now.tv_nsec) -
                             static_cast<uint32_t>(last_save.tv_nsec)),
    });
    const double elapsed = d.tv_nsec * 1e-9 + d.tv_sec;
    if (elapsed > 1.0 || plc_shutdown() != 0) {
        last_save = now;
        return 1;
    }
    return 0;
}

int ForceSaveRetainReq(void) {
    return plc_shutdown();
}

void InValidateRetainBuffer(void) {
    // Outside a save the stream can only be the one the start-up check left for the restore.
    if (retain_buffer != nullptr) {
        tv_platform->file_close(retain_buffer);
        retain_buffer = nullptr;
    }
    if (!RetainSaveNeeded()) return;

    // The move comes before the create, which truncates: a complete current file must first
    // be safe under the backup name. rename replaces the older backup in one step.
    if (current_complete) tv_platform->file_rename(rb_file, rb_file_bckp);
    current_complete = false;
    save_ok = true;
    save_failed_step = TV_RETAIN_STEP_NONE;
    save_error = 0;

    retain_crc = retain_info.header_crc;
    retain_buffer = tv_platform->file_open(rb_file, "wb+");
    if (retain_buffer == nullptr) {
        note_failure(TV_RETAIN_STEP_CREATE);
        std::fprintf(stderr, "Failed to create retain file : %s\n", rb_file);
        publish_save(false);
        return;
    }
    uint8_t head[8];
    retain_put_le32(head, retain_info.retain_size);
    retain_put_le32(head + 4, retain_info.hash_size);
    save_ok = write_all(head, sizeof head);
    if (retain_info.hash_size > 0)
        save_ok = write_all(retain_info.hash, retain_info.hash_size) && save_ok;
    if (!save_ok) note_failure(TV_RETAIN_STEP_WRITE);
    save_position = save_ok ? data_position(0) : -1;
}

int Retain(uint32_t offset, uint32_t count, const void* value) {
    if (retain_buffer == nullptr) return 0;
    const long position = data_position(offset);
    bool written =
        position == save_position || tv_platform->file_seek(retain_buffer, position, SEEK_SET) == 0;
    // Each piece is copied once and that copy feeds both the CRC and the file: a host forcing
    // the variable meanwhile must not make the two disagree.
    const auto* from = static_cast<const uint8_t*>(value);
    uint8_t piece[sizeof(IEC_STRING)];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < sizeof piece ? count - done : sizeof piece;
        iec_relaxed_copy(piece, from + done, n);
        retain_crc = GenerateCRC32Sum(piece, n, retain_crc);
        written = written && tv_platform->file_write(piece, n, 1, retain_buffer) == 1;
        done += n;
    }
    save_position = written ? position + static_cast<long>(count) : -1;
    if (!written) note_failure(TV_RETAIN_STEP_WRITE);
    save_ok = save_ok && written;
    return written ? 1 : 0;
}

int Remind(uint32_t offset, uint32_t count, void* value) {
    // Also called when retaining is off for this run, with no stream.
    if (retain_buffer == nullptr) return 0;
    if (tv_platform->file_seek(retain_buffer, data_position(offset), SEEK_SET) != 0) return 0;
    auto* to = static_cast<uint8_t*>(value);
    uint8_t piece[sizeof(IEC_STRING)];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < sizeof piece ? count - done : sizeof piece;
        if (tv_platform->file_read(piece, n, 1, retain_buffer) != 1) return 0;
        iec_relaxed_copy(to + done, piece, n);
        done += n;
    }
    return 1;
}

void ValidateRetainBuffer(void) {
    if (retain_buffer == nullptr) return;
    // The CRC is written last: until it is on disk the file is rejected at start-up.
    uint8_t crc[4];
    retain_put_le32(crc, retain_crc);
    bool ok = tv_platform->file_seek(retain_buffer, 0, SEEK_END) == 0;
    ok = ok && write_all(crc, sizeof crc);
    if (!ok) note_failure(TV_RETAIN_STEP_WRITE);
    const bool flushed = tv_platform->file_flush(retain_buffer) == 0;
    if (!flushed) note_failure(TV_RETAIN_STEP_CLOSE);
    const bool closed = tv_platform->file_close(retain_buffer) == 0;
    if (!closed) note_failure(TV_RETAIN_STEP_CLOSE);
    ok = ok && flushed && closed;
    retain_buffer = nullptr;
    save_position = -1;
    current_complete = save_ok && ok;
    publish_save(current_complete);
}
