/*
 * Makes, compares, stores and reads the secrets of the service: random hex strings, the access
 * token file and the session file. Files are written through write_private() and read through
 * read_all(), which hold the rules on modes, links and sizes. Failures of the system or of a file
 * come out as RuntimeFailure, a malformed token as BadInput. load_or_create_token_file() returns
 * the token it finds, or writes a new one when there is none or `rotate` is set.
 */
#include "host/web/secrets.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "host/errors.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

RuntimeFailure file_error(const fs::path& file, const std::string& what) {
    return RuntimeFailure(file.string() + ": " + what);
}

// Writes to a temporary of `mode` (0600, or 0640 for the service's group) and renames it over
// `file`, so that a reader never sees a half-written secret and the secret is never readable by
// others, not even for a moment.
void write_private(const fs::path& file, const std::string& content, mode_t mode = 0600) {
    // The temporary lies beside its target so that the rename stays within one filesystem. One
    // left by an interrupted write is removed first, since O_EXCL would fail on it.
    const fs::path tmp = file.string() + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL also refuses a symbolic link that appears under this name after the unlink. The mode
    // is given at creation, where the umask can only narrow it.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw file_error(tmp, std::strerror(errno));
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved at once, because close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw file_error(tmp, std::strerror(err));
        }
        // write may take only part of the data; the loop goes on with the rest.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw file_error(tmp, std::strerror(errno));
    // Comes after the fsync, so that a crash does not leave the final name on content that never
    // reached the disk.
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw file_error(file, std::strerror(err));
    }
}

// Never through a symlink, and only a small regular file: a link planted in the state
// directory must not make the service read, or trust, another file.
std::string read_all(const fs::path& file) {
    constexpr std::size_t kLargest = 64 * 1024;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the file type is checked
    // right after. O_NOFOLLOW covers only the last part of the path, not links among its
    // directories.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw file_error(file,
                         errno == ELOOP ? "a symbolic link, not followed" : std::strerror(errno));
    }
    struct stat st {};
    // Asks the open descriptor rather than the path, so the file checked is the file read, even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kLargest) {
        ::close(fd);
        throw file_error(file, "not a small regular file");
    }
    std::string content;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        // The size is checked again while reading, because the file may have grown since fstat.
        if (n < 0 || content.size() + static_cast<std::size_t>(n) > kLargest) {
            ::close(fd);
            throw file_error(file, "cannot be read");
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

// Gives two lower-case digits for each byte, so 16 bytes make 32 characters.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on
        // until the buffer is full.
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RuntimeFailure(std::string("getrandom: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string session_cookie_name(int port) {
    return "tavorin_session_" + std::to_string(port);
}

bool same_secret(std::string_view a, std::string_view b) {
    // Different lengths are answered at once, so the length itself is not hidden.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Gathers the differences of all bytes instead of stopping at the first, so that the time
    // taken does not tell how many leading characters were right.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string read_secret_file(const fs::path& file) {
    std::string s = read_all(file);
    // Only the first line counts, without blanks at its end: "abc \nnote" gives "abc". Blanks at
    // its start are kept.
    const auto end = s.find_first_of("\r\n");
    if (end != std::string::npos) s.resize(end);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (s.empty()) throw file_error(file, "empty");
    return s;
}

std::string read_token_file(const fs::path& file) {
    constexpr std::size_t kDigits = 64;
    // Never through a link; what is not a small regular file is no token either.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw file_error(file, "a symbolic link, not followed");
    std::string s;
    try {
        // For a regular file above 64 KiB the exception is swallowed and s stays empty, so the hex
        // test below refuses it as BadInput.
        s = read_all(file);
    } catch (const RuntimeFailure&) {
        // Only a file too large to be a token is refused as one; anything else says why.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 65536) throw;
    }
    // One line end may follow the 64 digits and is cut off. Anything else after them, even a
    // second newline, clears s so that the hex test fails; shorter text fails there by its size.
    if (s.size() > kDigits && s.compare(kDigits, std::string::npos, "\n") != 0 &&
        s.compare(kDigits, std::string::npos, "\r\n") != 0)
        s.clear();
    else if (s.size() > kDigits)
        s.resize(kDigits);
    const bool hex =
        s.size() == kDigits && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex)
        throw BadInput(file.string() +
                       ": not an access token (64 hex digits expected); make a new one with "
                       "`tavorin-plc token --rotate`");
    return s;
}

std::string load_or_create_token(const fs::path& state_dir, bool rotate) {
    return load_or_create_token_file(state_dir, kTokenFileName, rotate);
}

std::string load_or_create_token_file(const fs::path& state_dir, const char* name, bool rotate) {
    const fs::path file = state_dir / name;
    struct stat st {};
    if (!rotate && ::lstat(file.c_str(), &st) == 0) {
        // lstat describes a link itself, so the link is refused before the mode is judged. In the
        // mask below, 0640 leaves nothing and passes, while 0644 leaves 4 and is refused.
        if (S_ISLNK(st.st_mode)) throw file_error(file, "a symbolic link, not followed");
        // The service's group may read it (operators using ctl), nobody else.
        if ((st.st_mode & 027) != 0)
            throw file_error(file,
                             "others may read it or the group may change it; make it "
                             "private with chmod 640");
        return read_token_file(file);
    }
    // 32 bytes make the 64 digits that read_token_file() expects; the newline written after them
    // is the line end it allows.
    const std::string token = random_hex(32);
    write_private(file, token + "\n", 0640);
    return token;
}

void write_session_file(const fs::path& state_dir, const SessionFile& s) {
    const nlohmann::json j = {{"url", s.url}, {"cookie", s.cookie}, {"secret", s.secret}};
    // Takes the default mode 0600: unlike the token file, this one is not opened to the group.
    write_private(state_dir / kSessionFileName, j.dump() + "\n");
}

std::optional<SessionFile> read_session_file(const fs::path& state_dir) {
    const fs::path file = state_dir / kSessionFileName;
    std::error_code ec;
    // Having no session file is an ordinary result. One that is found but cannot be read, parsed
    // or matched to the three members throws RuntimeFailure.
    if (!fs::exists(file, ec)) return std::nullopt;
    try {
        const auto j = nlohmann::json::parse(read_all(file));
        return SessionFile{j.at("url").get<std::string>(), j.at("cookie").get<std::string>(),
                           j.at("secret").get<std::string>()};
    } catch (const nlohmann::json::exception&) {
        throw file_error(file, "not a session file of tavorin-plc");
    }
}

void remove_session_file(const fs::path& state_dir, const std::string& secret) {
    try {
        const auto s = read_session_file(state_dir);
        // Compares the secret first, because another start may have put its own session file here
        // since; that one must stay.
        if (s && same_secret(s->secret, secret)) ::unlink((state_dir / kSessionFileName).c_str());
    } catch (const RuntimeFailure&) {
        // Not ours to clean up.
    }
}

}  // namespace tavorin
