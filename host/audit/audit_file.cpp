/*
 * Keeps the audit trail on disk as one growing file and one rotated predecessor. The constructor
 * opens the current file, then loads the rotated one before the current one, so records come out
 * oldest first and the highest number is known. append() rotates by closing, renaming and opening
 * afresh, with size_ standing in for a stat per line. A failed opening leaves fd_ at -1, which the
 * next append() takes as its sign to try again.
 */
#include "host/audit/audit_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/errors.h"

namespace tavorin {

namespace {

std::string os_error(const std::filesystem::path& p, int err) {
    // ELOOP is what open() reports when O_NOFOLLOW meets a symbolic link.
    if (err == ELOOP)
        return p.string() + " is a symbolic link: the audit trail is never written through one";
    return p.string() + ": " + std::strerror(err);
}

}  // namespace

AuditFile::AuditFile(const std::filesystem::path& dir, uint64_t max_bytes, std::size_t keep)
    : path_(dir / kName), rotated_(dir / (std::string(kName) + ".1")), max_bytes_(max_bytes) {
    open();
    load(rotated_, keep);
    load(path_, keep);
    // load() trims only now and then, so this cut brings the list down to the last `keep`.
    if (loaded_.size() > keep)
        loaded_.erase(loaded_.begin(), loaded_.end() - static_cast<std::ptrdiff_t>(keep));
}

AuditFile::~AuditFile() {
    if (fd_ >= 0) ::close(fd_);
}

void AuditFile::open() {
    // Read access is needed for the look at the last byte below.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd_ < 0) throw RuntimeFailure("cannot open the audit trail " + os_error(path_, errno));
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the one written to.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw RuntimeFailure("the audit trail " + path_.string() + " is not a regular file");
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // Who changed what is not for every account on the machine, even in a file made by hand.
    if ((st.st_mode & 07) != 0) fchmod(fd_, st.st_mode & 0770);
    // A line torn by a crash is ended first, so that the next record starts a line of its own.
    char last = '\n';
    if (size_ > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        if (::write(fd_, "\n", 1) == 1) ++size_;
    }
}

// Reads a file's records; a line that is not one (torn by a crash) is passed over.
void AuditFile::load(const std::filesystem::path& file, std::size_t keep) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // none yet; a symbolic link in place of audit.log.1 is not read
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Without a final newline find() gives npos, and the minimum makes the rest of the text
        // the last line.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        // With exceptions off a bad line parses to a discarded value, which record_from_json()
        // refuses as no object.
        const auto j =
            nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        pos = end + 1;
        if (auto r = record_from_json(j)) {
            // Counted before any trimming, so numbers of dropped records are not given out again.
            last_seq_ = std::max(last_seq_, r->seq);
            loaded_.push_back(std::move(*r));
            // Trimming in bulk saves moving the list for each record: with keep 100 it is cut back
            // to 100 on reaching 202.
            if (loaded_.size() > 2 * keep + 1)
                loaded_.erase(loaded_.begin(), loaded_.end() - static_cast<std::ptrdiff_t>(keep));
        }
    }
}

bool AuditFile::append(const std::string& line, std::string& error) {
    // With a limit of 1000 and 990 bytes held, a line of 10 still fits and one of 11 rotates. An
    // empty file takes a line of any length, as rotating it would gain nothing.
    if (size_ > 0 && size_ + line.size() > max_bytes_) {
        ::close(fd_);
        fd_ = -1;
        // rename() replaces an older rotated file in one step.
        if (std::rename(path_.c_str(), rotated_.c_str()) != 0) {
            error = "cannot rotate the audit trail " + os_error(path_, errno);
        }
        try {
            open();
        } catch (const RuntimeFailure& e) {
            error = e.what();
            return false;
        }
    }
    if (fd_ < 0) {
        try {
            open();
        } catch (const RuntimeFailure& e) {
            error = e.what();
            return false;
        }
    }
    std::size_t done = 0;
    while (done < line.size()) {
        // write() may take only part of the line, so the loop goes on from `done`.
        const ssize_t put = ::write(fd_, line.data() + done, line.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            error = "cannot write the audit trail " + os_error(path_, errno);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    size_ += line.size();
    return true;
}

}  // namespace tavorin
