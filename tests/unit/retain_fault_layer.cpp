/*
 * Wraps the platform's function table so that a test can watch the file calls and make them fail.
 * Installing copies the current table into ops, swaps in the wrappers and points tv_platform at
 * the copy, while below keeps the table that does the real work. A file wrapper takes the lock,
 * asks decide for a verdict, and either passes the call on to below or returns that call's failure
 * value. The record, the call count, the armed fault and the ended flag are shared state under
 * that one lock. Allocation and clock wrappers bypass decide, so they are neither recorded nor
 * counted and still work after an end.
 */
#include "tests/unit/retain_fault_layer.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace {

std::mutex lock;
TvPlatformOps ops;
const TvPlatformOps* below = nullptr;  // the table the layer passes calls on to
std::vector<FileCall> record;
// Whatever is still in this set is closed by an end or by the uninstall, so a stream must be
// erased from it before it is closed elsewhere.
std::set<TvFile*> open_files;
int counted = 0;
int armed_at = -1;
std::string armed_name;  // empty: armed_at counts every call; else only calls of this name
int armed_named_left = -1;
FaultKind armed_kind = FaultKind::fail;
std::set<std::string> always_failing;
bool ended = false;
bool alloc_fails = false;
int clock_reads = 0;

enum class Verdict { pass, fail, dead };

// Records the call and decides what happens to it. Called with the lock held.
Verdict decide(const char* name, const char* path = "", const char* mode = "") {
    // Calls after an end are not recorded or counted, so the record stops at the call that ended
    // the process.
    if (ended) return Verdict::dead;
    record.push_back(FileCall{name, path ? path : "", mode ? mode : ""});
    const int index = counted++;
    // Comes before the armed fault, so a call failed here does not use up a step of
    // armed_named_left.
    if (always_failing.count(name)) return Verdict::fail;
    bool hit = index == armed_at;
    // The count falls only on calls of the armed name: with nth = 2 it goes 2, 1, 0, and the third
    // such call is hit.
    if (!armed_name.empty() && armed_name == name && armed_named_left-- == 0) hit = true;
    if (!hit) return Verdict::pass;
    // Both ways of arming are cleared whichever one hit, which keeps the fault one-shot.
    armed_at = -1;
    armed_name.clear();
    if (armed_kind == FaultKind::fail) return Verdict::fail;
    // The process ends before this call: what it held open is gone, nothing more reaches disk.
    ended = true;
    for (TvFile* f : open_files) below->file_close(f);
    open_files.clear();
    return Verdict::dead;
}

TvFile* f_open(const char* path, const char* mode) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("open", path, mode) != Verdict::pass) return nullptr;
    TvFile* f = below->file_open(path, mode);
    if (f) open_files.insert(f);
    return f;
}

size_t f_read(void* buffer, size_t size, size_t count, TvFile* f) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("read") != Verdict::pass) return 0;
    return below->file_read(buffer, size, count, f);
}

size_t f_write(const void* buffer, size_t size, size_t count, TvFile* f) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("write") != Verdict::pass) return 0;
    size_t done = below->file_write(buffer, size, count, f);
    below->file_flush(f);  // through to the disk at once: an end loses nothing written before it
    return done;
}

int f_seek(TvFile* f, long offset, int whence) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("seek") != Verdict::pass) return -1;
    return below->file_seek(f, offset, whence);
}

void f_rewind(TvFile* f) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("rewind") != Verdict::pass) return;
    below->file_rewind(f);
}

int f_flush(TvFile* f) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("flush") != Verdict::pass) return EOF;
    return below->file_flush(f);
}

int f_close(TvFile* f) {
    std::lock_guard<std::mutex> g(lock);
    const Verdict v = decide("close");
    // The end has already closed this stream through below; passing the call on would close it
    // twice.
    if (v == Verdict::dead) return EOF;
    // A failing close still releases the stream, as fclose does.
    open_files.erase(f);
    const int rc = below->file_close(f);
    return v == Verdict::fail ? EOF : rc;
}

int f_eof(TvFile* f) {
    std::lock_guard<std::mutex> g(lock);
    const Verdict v = decide("eof");
    // After an end the stream reports its end, so a loop that reads until then stops; a failing
    // call denies the end instead.
    if (v == Verdict::dead) return 1;
    if (v == Verdict::fail) return 0;
    return below->file_eof(f);
}

int f_error(TvFile* f) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("error") != Verdict::pass) return 1;
    return below->file_error(f);
}

int f_rename(const char* from, const char* to) {
    std::lock_guard<std::mutex> g(lock);
    if (decide("rename", from, to) != Verdict::pass) return -1;
    return below->file_rename(from, to);
}

void* m_alloc(size_t size) {
    {
        std::lock_guard<std::mutex> g(lock);
        if (alloc_fails) return nullptr;
    }
    return below->mem_alloc(size);
}

TvWallClock w_clock(void) {
    {
        std::lock_guard<std::mutex> g(lock);
        ++clock_reads;
    }
    return below->wall_clock();
}

}  // namespace

void fault_layer_install(void) {
    std::lock_guard<std::mutex> g(lock);
    // Must run before tv_platform is redirected. A second install without an uninstall between
    // would make below point at ops, and a wrapper would then call itself with the lock held.
    below = tv_platform;
    ops = *below;
    ops.file_open = f_open;
    ops.file_read = f_read;
    ops.file_write = f_write;
    ops.file_seek = f_seek;
    ops.file_rewind = f_rewind;
    ops.file_flush = f_flush;
    ops.file_close = f_close;
    ops.file_eof = f_eof;
    ops.file_error = f_error;
    ops.file_rename = f_rename;
    ops.mem_alloc = m_alloc;
    ops.wall_clock = w_clock;
    record.clear();
    open_files.clear();
    counted = 0;
    armed_at = -1;
    armed_name.clear();
    always_failing.clear();
    ended = false;
    alloc_fails = false;
    clock_reads = 0;
    tv_platform = &ops;
}

void fault_layer_uninstall(void) {
    std::lock_guard<std::mutex> g(lock);
    for (TvFile* f : open_files) below->file_close(f);
    open_files.clear();
    tv_platform = below;
}

void fault_layer_reset_record(void) {
    std::lock_guard<std::mutex> g(lock);
    record.clear();
    // An index armed earlier does not move with the count, so reset first and arm afterwards.
    counted = 0;
    clock_reads = 0;
}

std::vector<FileCall> fault_layer_calls(void) {
    std::lock_guard<std::mutex> g(lock);
    return record;
}

int fault_layer_count(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const FileCall& c : record) n += c.name == name;
    return n;
}

void fault_layer_arm(FaultKind kind, int nth) {
    std::lock_guard<std::mutex> g(lock);
    armed_kind = kind;
    // Stored as an absolute index: after five counted calls, nth = 2 gives 7, the third call from
    // now.
    armed_at = counted + nth;
}

void fault_layer_arm_named(FaultKind kind, const std::string& name, int nth) {
    std::lock_guard<std::mutex> g(lock);
    armed_kind = kind;
    armed_name = name;
    armed_named_left = nth;
}

void fault_layer_fail_every(const std::string& name, bool fail) {
    std::lock_guard<std::mutex> g(lock);
    if (fail) {
        always_failing.insert(name);
    } else {
        always_failing.erase(name);
    }
}

void fault_layer_disarm(void) {
    std::lock_guard<std::mutex> g(lock);
    armed_at = -1;
    armed_name.clear();
}

bool fault_layer_pending(void) {
    std::lock_guard<std::mutex> g(lock);
    return armed_at >= 0 || !armed_name.empty();
}

bool fault_layer_ended(void) {
    std::lock_guard<std::mutex> g(lock);
    return ended;
}

void fault_layer_revive(void) {
    std::lock_guard<std::mutex> g(lock);
    // The record, the count and the names set by fault_layer_fail_every are kept; only the end and
    // the armed fault are cleared.
    ended = false;
    armed_at = -1;
    armed_name.clear();
}

int fault_layer_open_streams(void) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int>(open_files.size());
}

void fault_layer_fail_alloc(bool fail) {
    std::lock_guard<std::mutex> g(lock);
    alloc_fails = fail;
}

int fault_layer_clock_reads(void) {
    std::lock_guard<std::mutex> g(lock);
    return clock_reads;
}
