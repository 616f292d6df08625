/*
 * Checks, locks and accesses the state directory through direct POSIX calls, and reports refusals
 * as exceptions that name the path. The two checks keep no state, while StateLock holds one open
 * descriptor whose flock lasts until the destructor closes it. The read and write functions open
 * their own descriptor on each call and do not look at the lock. The order is thus up to the
 * caller: no function here runs the checks or takes the lock on behalf of another.
 */
#include "host/ops/state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/errors.h"
#include "host/ops/ports_file.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

std::string error_text(int error) {
    return std::strerror(error);
}

// Closes the descriptor on all ways out of read_state_file, its throws included; a failed open
// (-1) is left alone.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// stat() follows a symlink, so when dir is one, the type, mode and owner examined are those of its
// target.
void check_state_dir_safe(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        throw RuntimeFailure("state directory " + dir.string() + ": " + error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw BadInput("state directory " + dir.string() + " is not a directory");
    }
    // Only the write bit for others counts: 0770 passes, while 0757 and the sticky 1777 are
    // refused.
    if ((st.st_mode & S_IWOTH) != 0) {
        char mode[8];
        // The mask keeps the setuid, setgid and sticky bits, so a sticky directory shows as 1777
        // and not as 0777.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw BadInput("state directory " + dir.string() + " may be written by others (mode " +
                       mode + "): make it private, e.g. chmod 0750 " + dir.string());
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        throw BadInput("state directory " + dir.string() + " belongs to user " +
                       std::to_string(st.st_uid) + ", not to this service's user " +
                       std::to_string(::geteuid()) + " (or root)");
    }
}

// Creates a real file instead of reading mode bits, which would not reveal a read-only file
// system. The probe is closed and unlinked at once.
void check_state_dir_writable(const fs::path& dir) {
    const fs::path probe = dir / (".write-test." + std::to_string(::getpid()));
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw RuntimeFailure("state directory " + dir.string() + " is not writable: " +
                             error_text(errno) + " (the retained values could not be saved)");
    }
    ::close(fd);
    ::unlink(probe.c_str());
}

StateLock::StateLock(const fs::path& dir) : dir_(dir) {
    const fs::path file = dir / kLockFileName;
    // Opened without O_TRUNC: a second service must not wipe the first one's PID.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd_ < 0) {
        // errno is copied first, because building the message may change it.
        const int error = errno;
        if (error == EACCES || error == EROFS || error == EPERM) {
            throw RuntimeFailure("state directory " + dir.string() + " is not writable: " +
                                 error_text(error) + " (the retained values could not be saved)");
        }
        throw RuntimeFailure("state directory " + dir.string() + ": cannot open " + file.string() +
                             ": " + error_text(error));
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
    // service to end.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char text[32] = {};
        // Reads at most 31 bytes, so the zeroed buffer keeps its terminator.
        const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
        ::close(fd_);
        // The descriptor was closed by hand just above, because a constructor that throws does not
        // get its destructor run.
        fd_ = -1;
        if (error != EWOULDBLOCK) {
            throw RuntimeFailure("state directory " + dir.string() + ": cannot lock " +
                                 file.string() + ": " + error_text(error));
        }
        std::string pid = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        // "4711\n" has been trimmed to "4711" by now. An empty file, as when the holder has locked
        // it but not yet written its PID, or other text gives "unknown".
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            pid = "unknown";
        }
        throw RuntimeFailure("state directory " + dir.string() + " is in use by process " + pid);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is emptied first because a shorter PID would leave the end of a longer one: "123\n"
    // written over "45678\n" would read "123\n8\n".
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the name in a second service's message is lost.
    }
    // This must follow the flock: done earlier, it could remove the ports file of a service that
    // is still running.
    remove_ports_file(dir_);  // what a run that died left: it listens no more
}

StateLock::~StateLock() {
    if (fd_ < 0) return;
    remove_ports_file(dir_);  // while the lock holds: a next run may already write its own
    ::close(fd_);             // releases the flock; the lock file stays for the next run
}

std::string read_state_file(const fs::path& file, std::size_t limit) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check
    // below then refuses it. With O_NOFOLLOW a symlink as the last path component fails with
    // ELOOP.
    const Fd f{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) {
        const int error = errno;
        throw RuntimeFailure(
            file.string() + ": " +
            (error == ELOOP ? std::string("is a symbolic link, not followed") : error_text(error)));
    }
    struct stat st {};
    // Examines the open descriptor and not the path, so the type and size belong to the very file
    // that is read, even if the name is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0) throw RuntimeFailure(file.string() + ": " + error_text(errno));
    if (!S_ISREG(st.st_mode)) throw RuntimeFailure(file.string() + ": not a regular file");
    // A file of exactly limit bytes is accepted. This refuses a long file before reading it, and
    // the loop checks again because the file may grow in the meantime.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        throw RuntimeFailure(file.string() + ": longer than " + std::to_string(limit) + " bytes");
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RuntimeFailure(file.string() + ": " + error_text(errno));
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > limit) {
            throw RuntimeFailure(file.string() + ": longer than " + std::to_string(limit) +
                                 " bytes");
        }
    }
    return content;
}

void write_state_file(const fs::path& file, const std::string& content, unsigned mode) {
    // The temporary file sits in the same directory, hence normally on the same file system, which
    // rename() needs. A leftover of the same name is unlinked first, or O_EXCL would make the open
    // fail.
    const fs::path tmp = file.string() + ".tmp." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) throw RuntimeFailure(tmp.string() + ": " + error_text(errno));
    const char* p = content.data();
    std::size_t left = content.size();
    int error = 0;
    // write() may take less than asked: with 10 bytes left and 4 written, the next round starts 4
    // bytes further with 6 left. A result of 0 becomes EIO, so that the loop ends with a reason.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The first error is the one reported. A failed close counts as a failed write, so the rename
    // is skipped and the old file stays as it was.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        throw RuntimeFailure(file.string() + ": " + error_text(error));
    }
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // char may be signed; without the cast the byte 0xff would be negative and print as
        // \xffffffff instead of \xff.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace tavorin
