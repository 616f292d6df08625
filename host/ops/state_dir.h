// host/ops/state_dir.h
// The state directory as the service owns it: checked before anything in it is touched,
// locked for the whole run, and its small files read and written without following symlinks.
//
//  - A state directory that others may write (o+w), or that belongs to a user other than the
//    service's own or root, is refused (BadInput): anyone who can write it could plant a
//    symlink or a file that the service then trusts. Group access is fine (the package gives
//    the directory to the group tavorin-plc, mode 0750).
//  - It must be writable, or every retain save would fail (RuntimeFailure).
//  - STATE_DIR/lock holds an exclusive flock for as long as a StateLock lives; the holder's
//    PID is written into it, so a second service names the first.
//  - The holder owns STATE_DIR/ports.json (ports_file.h): taking the lock removes the file a
//    run that died left behind, and letting go removes the holder's own, so that the file is
//    there only while its service runs.
//
// Main thread, before the PLC starts (the lock is held until the run ends).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavorin {

inline constexpr const char* kLockFileName = "lock";

// Refuses (BadInput) a directory that is not a directory, that others may write, or that
// another user owns; RuntimeFailure when it cannot be examined.
void check_state_dir_safe(const std::filesystem::path& dir);

// RuntimeFailure "state directory DIR is not writable: REASON" unless a file can be made in it.
void check_state_dir_writable(const std::filesystem::path& dir);

class StateLock {
  public:
    // Takes the lock or throws RuntimeFailure "state directory DIR is in use by process PID";
    // a failed attempt changes nothing in the directory.
    explicit StateLock(const std::filesystem::path& dir);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

  private:
    std::filesystem::path dir_;
    int fd_ = -1;
};

// The whole content of a regular file, opened without following a symlink. Throws
// RuntimeFailure naming the file when it is missing, a symlink, not a regular file, longer
// than `limit` bytes, or unreadable.
std::string read_state_file(const std::filesystem::path& file, std::size_t limit);

// Writes `content` to a new temporary file of `mode` beside `file` and renames it over
// `file`: a reader sees the old or the new content whole, and a symlink planted at `file` is
// replaced, never followed. Throws RuntimeFailure naming the file.
void write_state_file(const std::filesystem::path& file, const std::string& content,
                      unsigned mode = 0640);

// Printable text of untrusted bytes: anything outside printable ASCII as \xNN.
std::string printable(const std::string& bytes);

}  // namespace tavorin
