// A file layer for retain tests, put in front of whatever table tv_platform points at: it
// copies that table, replaces the file and memory entries with its own, and installs the copy.
// Every file call is passed on and recorded; a test can make the nth call fail (the call is not
// made and returns its failure value) or end the "process" there: that call and every later
// one have no effect, as if the process had died just before it, and the streams it held are
// released. Writes go through to the disk at once, so the files an ended process leaves hold
// exactly the bytes of the writes that completed before the end: every state a real crash can
// leave, at call granularity.
//
// Thread-safe: the tick thread may make the calls while the test thread inspects them.
#pragma once

#include <string>
#include <vector>

enum class FaultKind { fail, end };

// A file call as the layer saw it: the call's name ("open", "read", "write", "seek", "rewind",
// "flush", "close", "eof", "error", "rename") and, for open and rename, its first path and mode.
struct FileCall {
    std::string name;
    std::string path;
    std::string mode;
};

void fault_layer_install(void);
// Puts the previous table back.
void fault_layer_uninstall(void);

// Counting starts again from 0 and the record is cleared.
void fault_layer_reset_record(void);
std::vector<FileCall> fault_layer_calls(void);
int fault_layer_count(const std::string& name);

// The call with index `nth` (0 = the next file call) fails or ends the process. One shot.
void fault_layer_arm(FaultKind kind, int nth);
// The `nth` call named `name` from now (0 = the next such call) fails or ends the process.
void fault_layer_arm_named(FaultKind kind, const std::string& name, int nth);
// While set, every call named `name` fails.
void fault_layer_fail_every(const std::string& name, bool fail);
void fault_layer_disarm(void);
// True while an armed fault has not been reached yet.
bool fault_layer_pending(void);
// True once an armed end was reached.
bool fault_layer_ended(void);
// A new process starts on the files the ended one left: calls take effect again.
void fault_layer_revive(void);

// Streams opened through the layer and not closed yet.
int fault_layer_open_streams(void);
// While set, every allocation through the platform fails (returns null).
void fault_layer_fail_alloc(bool fail);
// Number of wall-clock readings since the record was reset.
int fault_layer_clock_reads(void);
