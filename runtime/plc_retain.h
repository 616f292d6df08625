// The retain store: the values of the variables marked CELL_RETAINED outlive a restart in the
// file "retain_buffer_file" (with the previous generation kept as "retain_buffer_file.bak").
//
// File layout, every integer unsigned 32-bit little-endian (L identity length, R retain size):
//   0       R
//   4       L
//   8       L identity bytes, decoded from PLC_ID
//   8+L     R bytes: the retained values in table order, each its full TypeCodeSize
//   8+L+R   CRC-32 of every byte before it
// A complete file is 12 + L + R bytes and the CRC-32 over all of it is 0x2144DF1C.
//
// Everything here runs on the thread that starts or stops the PLC (start-up check, restore,
// clean-up) or on the tick thread (the save), never on both at once; the frame's thread start
// and join order them. Only GenerateCRC32Sum and ForceSaveRetainReq may be called from anywhere.
//
// The save is the one place where the tick thread does file I/O: in a cycle that saves (at most
// once a second, and the last cycle) InValidateRetainBuffer renames and creates the file and
// writes its header, Retain writes each value, ValidateRetainBuffer writes the CRC, flushes and
// closes it. These calls block for as long as the file system takes; they never wait for a host
// thread, never fsync, and allocate nothing. Cycles that do not save touch no file.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "runtime/export.h"

// The header this start writes into its files and which a file must match to be restored.
struct RetainInfo {
    uint32_t retain_size;    // R
    uint32_t hash_size;      // L
    uint8_t* hash;           // the L identity bytes, owned by the retain store; null when none
    uint32_t header_offset;  // 8 + L, the file offset of the data area
    uint32_t header_crc;     // CRC-32 of the header bytes as written
};

TV_EXPORT const char rb_file[];       // "retain_buffer_file"
TV_EXPORT const char rb_file_bckp[];  // "retain_buffer_file.bak"
TV_EXPORT RetainInfo retain_info;
TV_EXPORT TvFile* retain_buffer;  // the open retain file, or null
TV_EXPORT uint32_t retain_size;   // running total of GetRetainSize
TV_EXPORT uint32_t retain_crc;    // CRC-32 of the file being written so far

// ---- CRC (runtime/plc_retain_crc.cpp) -----------------------------------------------------------

// Any thread. The CRC-32 of IEEE 802.3 continued from `initial` over `length` bytes: 0 starts a
// new CRC, the result for one block continues over the next.
TV_EXPORT uint32_t GenerateCRC32Sum(const uint8_t* data, uint32_t length, uint32_t initial);

// ---- Identity and validation (runtime/plc_retain_file.cpp) ----------------------------------

// Start-up thread. Computes R and decodes the identity from PLC_ID. If the identity cannot be
// allocated, retaining is off for this run (nothing restored, nothing saved, no file touched)
// and "RETAIN disabled: out of memory" is logged at level 1.
TV_EXPORT void InitRetain(void);
// Stopping thread. Releases the identity (and a restore stream no cycle closed); safe twice.
TV_EXPORT void CleanupRetain(void);
// Start-up thread, reads from the stream's position to its end. 1 when the bytes' CRC-32 is the
// residue of a complete file, 0 otherwise (also on a read error).
TV_EXPORT int CheckFileCRC(TvFile* stream);
// Start-up thread, works on retain_buffer. 1 when the file's identity equals retain_info's, 0
// when it differs or the file ends before the identity does.
TV_EXPORT int CheckFilehash(void);
// Start-up thread. 1: the file at path is complete, of this build, of this retain size, and
// stays open in retain_buffer; 0: it is missing or rejected, retain_buffer is null.
TV_EXPORT int CheckRetainFile(const char* path);
// Start-up thread. 1: a valid file is open for the restore, or nothing is retained; 0: neither
// file is valid.
TV_EXPORT int CheckRetainBuffer(void);
// Start-up thread. R, the total size of the retained values.
TV_EXPORT uint32_t GetRetainSize(void);

// ---- The save cycle (runtime/plc_retain_cycle.cpp) --------------------------------------------

// Tick thread. 1 when a save is due in this cycle (records the time of the save), 0 otherwise.
TV_EXPORT int RetainSaveNeeded(void);
// Any thread. The current PLC_shutdown: non-zero during the last cycle, which always saves.
TV_EXPORT int ForceSaveRetainReq(void);
// Tick thread, start of the per-cycle pass: closes the restore stream; when a save is due,
// moves the current file to the backup name when it is complete, creates the current file anew
// and writes its header (file I/O, see above). Prints "Failed to create retain file : ..." to
// stderr when the create fails.
TV_EXPORT void InValidateRetainBuffer(void);
// Tick thread. Writes count bytes of value at offset in the data area of the file being saved
// (a seek and a write): 1 written, 0 no file open or the write failed.
TV_EXPORT int Retain(uint32_t offset, uint32_t count, const void* value);
// Start-up thread. Reads count bytes at offset in the data area of the restore stream into
// value: 1 read, 0 no stream open or the file ended first.
TV_EXPORT int Remind(uint32_t offset, uint32_t count, void* value);
// Tick thread, end of the per-cycle pass: appends the CRC, flushes and closes the file being
// saved (file I/O, see above); nothing when no save is under way.
TV_EXPORT void ValidateRetainBuffer(void);

// ---- The outcome of the saves, for the host ---------------------------------------------------

// Steps of a save, as tavorin_retain_save_result reports the one that failed.
enum : uint32_t {
    TV_RETAIN_STEP_NONE = 0,    // the latest save was complete, or none was made yet
    TV_RETAIN_STEP_CREATE = 1,  // creating "retain_buffer_file" (the stderr line is printed too)
    TV_RETAIN_STEP_WRITE = 2,   // writing or seeking in it
    TV_RETAIN_STEP_CLOSE = 3,   // flushing or closing it
};

// Any thread, never blocks. The result of the latest retain save since the module was loaded:
// 0 when it was complete (or no save was made yet), else the platform error code (errno) of
// its first failed step, -1 when that step failed without one. Each pointer may be null;
// *failed_step gets that step (TV_RETAIN_STEP_*), *failures the number of saves that failed,
// *last_good_ms the wall time (ms since 1970, the save's PLC_GetTime) of the latest complete
// save, 0 for none. A save that ends during the call may show in the result and the step but
// not yet in the other two.
TV_EXPORT int32_t tavorin_retain_save_result(uint32_t* failed_step, uint32_t* failures,
                                             int64_t* last_good_ms);

// ---- Module-internal ----------------------------------------------------------------------------

// Position in the data area of the next value the iterators save or restore.
extern uint32_t retain_offset;

// The file's integers are unsigned 32-bit little-endian, whatever the machine's order.
inline void retain_put_le32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t retain_get_le32(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// Start-up thread (CheckRetainBuffer): whether the file it accepted is the current one. Read
// by the first save to decide whether the current file may become the backup.
void retain_note_startup_file(bool current_is_complete);
// Start-up thread, when the restore could not read a value from the file the check accepted:
// closes it and opens the backup in its place. 1 when the backup passes the check and is open
// in retain_buffer, 0 when no file is left open. The current file will not become the backup.
int retain_fall_back_to_backup(void);
// Start-up thread: closes the file left open for the restore, if any.
void retain_close_restore_file(void);
