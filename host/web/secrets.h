// host/web/secrets.h
// The two secrets of the web debugger and the files that hold them (the token 0640, readable by
// the service's group of operators; the session 0600); neither is read through a symlink:
//  - the access token (state-dir/access-token): a login off loopback; made at the first
//    start, kept across starts, replaced on request;
//  - the per-start session secret, the value of the session cookie; `ctl` on the same machine
//    reads it, with the server's URL, from state-dir/web-session.
// Neither is ever printed (except by `tavorin-plc token`), logged or put in a URL.
// Any thread; file functions throw RuntimeFailure naming the file.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin {

inline constexpr const char* kTokenFileName = "access-token";
inline constexpr const char* kSessionFileName = "web-session";
// The read-only token of GET /metrics (Authorization: Bearer), made like the access token.
inline constexpr const char* kMetricsTokenFileName = "metrics-token";
// Cookies are kept per host, not per port: each server's cookie carries its port in its name,
// so that two services on one machine do not overwrite each other's session in a browser.
std::string session_cookie_name(int port);

// `bytes` random bytes from the kernel, as lower-case hex.
std::string random_hex(std::size_t bytes);

// Equal without leaking where the first difference is.
bool same_secret(std::string_view a, std::string_view b);

// The token in `state_dir`, created (256 bits) when missing or when `rotate` is set. Refuses a
// token file that others may read, and one that is not a token (read_token_file).
std::string load_or_create_token(const std::filesystem::path& state_dir, bool rotate);
// The same for another token file of the state directory (the metrics token).
std::string load_or_create_token_file(const std::filesystem::path& state_dir, const char* name,
                                      bool rotate);
// An access token file: exactly 64 hex digits, a line end after them allowed. A file of
// anything else (a word, binary, a megabyte) is refused with BadInput naming the file, as a
// guessable or mistaken token must never be the one a login is checked against.
std::string read_token_file(const std::filesystem::path& file);
// Reads a token or secret file: its first line, trimmed. Throws RuntimeFailure when missing.
std::string read_secret_file(const std::filesystem::path& file);

struct SessionFile {
    std::string url;
    std::string cookie;  // the cookie's name
    std::string secret;
};
// Written atomically with mode 0600.
void write_session_file(const std::filesystem::path& state_dir, const SessionFile& s);
std::optional<SessionFile> read_session_file(const std::filesystem::path& state_dir);
// Removes it only while it still holds `secret` (a newer start may have replaced it).
void remove_session_file(const std::filesystem::path& state_dir, const std::string& secret);

}  // namespace tavorin
