// A file layer for retain tests, put in front of the platform test double: it copies the table
// tv_platform points at, replaces the file entries with its own, and installs the copy. Every
// file call is recorded and passed on to the double, whose injected failures are the crash
// points: a test can make the nth call of a file entry fail (the double fails it, the run goes
// on) or end the "process" there: that call and every later one have no effect, as if the
// process had died just before it, and the streams it held are released. Writes go through to
// the disk at once, so the files an ended process leaves hold exactly the bytes of the writes
// that completed before the end: every state a real crash can leave, at call granularity.
//
// Failures of the other entries (allocation, clock) are the double's own: tvt_fail,
// tvt_fail_every (platform/test/test_platform.h).
//
// Thread-safe: the tick thread may make the calls while the test thread inspects them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/test/test_platform.h"

enum class FaultKind { fail, end };

// A file call as the layer saw it: its entry, a short name ("open", "read", "write", "seek",
// "rewind", "flush", "close", "eof", "error", "rename") and, for open and rename, its first path
// and mode.
struct FileCall {
    TvtEntry entry;
    std::string name;
    std::string path;
    std::string mode;
};

// Installs the layer over the double (tvt_install comes first).
void fault_layer_install(void);
// Puts the previous table back.
void fault_layer_uninstall(void);

// The record is cleared and the clock readings are counted from here.
void fault_layer_reset_record(void);
std::vector<FileCall> fault_layer_calls(void);
int fault_layer_count(const std::string& name);
// Wall-clock readings since the record was reset.
int64_t fault_layer_clock_reads(void);

// The nth call of file entry `entry` from now (1 = the next one) fails with EIO or ends the
// process. One shot; arming again replaces it.
void fault_layer_arm(FaultKind kind, TvtEntry entry, int64_t nth);
void fault_layer_disarm(void);
// True while an armed fault has not been reached yet.
bool fault_layer_pending(void);
// True once an armed end was reached.
bool fault_layer_ended(void);
// A new process starts on the files the ended one left: calls take effect again.
void fault_layer_revive(void);

// Streams opened through the layer and not closed yet.
int fault_layer_open_streams(void);
