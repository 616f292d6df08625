#include "tests/support/retain_fault_layer.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace {

std::mutex lock;
TvPlatformOps ops;
const TvPlatformOps* below = nullptr;  // the double, whose injected failures the layer arms
std::vector<FileCall> record;
std::set<TvFile*> open_files;
bool armed = false;
FaultKind armed_kind = FaultKind::fail;
TvtEntry armed_entry = TvtEntry::file_open;
bool ended = false;
int64_t clock_reads_before = 0;

// The layer's own housekeeping goes straight to the real files: it must neither count as a
// call of the module nor meet an injected failure.
void release_open_files() {
    for (TvFile* f : open_files) tv_linux_platform.file_close(f);
    open_files.clear();
}

// One file call under the layer's lock: records it unless the process has ended (then `dead`
// is the call's result), passes it on, and ends the process when the call was the armed end.
template <typename Result, typename Pass>
Result call(TvtEntry entry, const char* name, Result dead, Pass pass, const char* path = "",
            const char* mode = "") {
    std::lock_guard<std::mutex> g(lock);
    if (ended) return dead;
    record.push_back(FileCall{entry, name, path ? path : "", mode ? mode : ""});
    const bool armed_here = armed && armed_entry == entry && tvt_failure_pending(entry);
    Result result = pass();
    if (armed_here && !tvt_failure_pending(entry)) {
        armed = false;
        if (armed_kind == FaultKind::end) {
            // The process ends before this call: what it held open is gone, nothing more
            // reaches the disk.
            ended = true;
            release_open_files();
            return dead;
        }
    }
    return result;
}

TvFile* f_open(const char* path, const char* mode) {
    return call<TvFile*>(
        TvtEntry::file_open, "open", nullptr,
        [&] {
            TvFile* f = below->file_open(path, mode);
            if (f) open_files.insert(f);
            return f;
        },
        path, mode);
}

size_t f_read(void* buffer, size_t size, size_t count, TvFile* f) {
    return call<size_t>(TvtEntry::file_read, "read", 0,
                        [&] { return below->file_read(buffer, size, count, f); });
}

size_t f_write(const void* buffer, size_t size, size_t count, TvFile* f) {
    return call<size_t>(TvtEntry::file_write, "write", 0, [&] {
        const size_t done = below->file_write(buffer, size, count, f);
        // Through to the disk at once: an end loses nothing written before it.
        tv_linux_platform.file_flush(f);
        return done;
    });
}

int f_seek(TvFile* f, long offset, int whence) {
    return call<int>(TvtEntry::file_seek, "seek", -1,
                     [&] { return below->file_seek(f, offset, whence); });
}

void f_rewind(TvFile* f) {
    call<int>(TvtEntry::file_rewind, "rewind", 0, [&] {
        below->file_rewind(f);
        return 0;
    });
}

int f_flush(TvFile* f) {
    return call<int>(TvtEntry::file_flush, "flush", EOF, [&] { return below->file_flush(f); });
}

int f_close(TvFile* f) {
    return call<int>(TvtEntry::file_close, "close", EOF, [&] {
        // A failing close still releases the stream, as fclose does.
        open_files.erase(f);
        return below->file_close(f);
    });
}

int f_eof(TvFile* f) {
    return call<int>(TvtEntry::file_eof, "eof", 1, [&] { return below->file_eof(f); });
}

int f_error(TvFile* f) {
    return call<int>(TvtEntry::file_error, "error", 1, [&] { return below->file_error(f); });
}

int f_rename(const char* from, const char* to) {
    return call<int>(
        TvtEntry::file_rename, "rename", -1, [&] { return below->file_rename(from, to); }, from,
        to);
}

}  // namespace

void fault_layer_install(void) {
    std::lock_guard<std::mutex> g(lock);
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
    record.clear();
    open_files.clear();
    armed = false;
    ended = false;
    clock_reads_before = tvt_calls(TvtEntry::wall_clock);
    tv_platform = &ops;
}

void fault_layer_uninstall(void) {
    std::lock_guard<std::mutex> g(lock);
    release_open_files();
    if (armed) tvt_fail(armed_entry, 0, 0);
    armed = false;
    tv_platform = below;
}

void fault_layer_reset_record(void) {
    std::lock_guard<std::mutex> g(lock);
    record.clear();
    clock_reads_before = tvt_calls(TvtEntry::wall_clock);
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

int64_t fault_layer_clock_reads(void) {
    std::lock_guard<std::mutex> g(lock);
    return tvt_calls(TvtEntry::wall_clock) - clock_reads_before;
}

void fault_layer_arm(FaultKind kind, TvtEntry entry, int64_t nth) {
    std::lock_guard<std::mutex> g(lock);
    if (armed) tvt_fail(armed_entry, 0, 0);
    armed = true;
    armed_kind = kind;
    armed_entry = entry;
    tvt_fail(entry, nth, EIO);
}

void fault_layer_disarm(void) {
    std::lock_guard<std::mutex> g(lock);
    if (armed) tvt_fail(armed_entry, 0, 0);
    armed = false;
}

bool fault_layer_pending(void) {
    std::lock_guard<std::mutex> g(lock);
    return armed && tvt_failure_pending(armed_entry);
}

bool fault_layer_ended(void) {
    std::lock_guard<std::mutex> g(lock);
    return ended;
}

void fault_layer_revive(void) {
    std::lock_guard<std::mutex> g(lock);
    ended = false;
    if (armed) tvt_fail(armed_entry, 0, 0);
    armed = false;
}

int fault_layer_open_streams(void) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int>(open_files.size());
}
