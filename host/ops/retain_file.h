// host/ops/retain_file.h
// Reading the module's retain files from outside the module: what `retain show` reports and
// what a cold start logs before it discards them.
//
// Layout (every integer unsigned 32-bit little-endian; L identity length, R retain size):
//   0       R
//   4       L
//   8       L identity bytes
//   8+L     R bytes: the retained values in table order, each its full type size, no padding
//   8+L+R   CRC-32 of every byte before it
// The module restores a file only when it is complete (its CRC-32 over all bytes is the
// residue 0x2144DF1C), of this build (same identity) and of this build's retain size; it tries
// "retain_buffer_file" first and then "retain_buffer_file.bak".
//
// Any thread; reads files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

inline constexpr const char* kRetainFile = "retain_buffer_file";
inline constexpr const char* kRetainBackup = "retain_buffer_file.bak";
// The two lengths before the identity, and the CRC-32 last.
inline constexpr std::size_t kRetainHeaderBytes = 8;
inline constexpr std::size_t kRetainCrcBytes = 4;
// A retain file is at most a few megabytes; a larger one is not the module's.
inline constexpr std::size_t kLargestRetainFile = 256 * 1024 * 1024;

// CRC-32 of IEEE 802.3 continued from `initial` (0 starts a new one); the service passes the
// module's GenerateCRC32Sum so that host and module can never disagree about it.
using Crc32 = std::function<uint32_t(std::span<const uint8_t> bytes, uint32_t initial)>;

// What this build expects of a file it restores.
struct RetainExpectation {
    uint32_t retain_size = 0;       // R
    std::vector<uint8_t> identity;  // the identity bytes the module decodes from PLC_ID
};

struct RetainFileState {
    std::filesystem::path path;
    bool exists = false;
    std::uintmax_t length = 0;
    bool complete = false;  // the CRC over the whole file is right
    // Header fields, when the file is long enough to hold them.
    std::optional<uint32_t> retain_size;
    std::optional<std::vector<uint8_t>> identity;
    bool identity_matches = false;
    bool size_matches = false;  // R as expected and the length 12 + L + R
    uint32_t expected_retain_size = 0;
    std::vector<uint8_t> data;  // the data area, when complete

    // The module's own start-up test.
    bool restorable() const { return complete && identity_matches && size_matches; }
    // One line: "complete, 83 bytes, identity of this build" / "incomplete (CRC wrong), 40 bytes".
    std::string describe() const;
};

// Throws RuntimeFailure when the file exists but cannot be read.
RetainFileState inspect_retain_file(const std::filesystem::path& path,
                                    const RetainExpectation& expected, const Crc32& crc);

// Both files of a state directory and the one the next warm start restores.
struct RetainDirectoryState {
    RetainFileState current;
    RetainFileState backup;
    // The file the module would restore: the current one when restorable, else the backup
    // when restorable, else none (the start uses the initial values).
    const RetainFileState* restored() const;
};
RetainDirectoryState inspect_retain_directory(const std::filesystem::path& state_dir,
                                              const RetainExpectation& expected, const Crc32& crc);

// Bytes of a hex identity ("5441" -> 0x54 0x41); an odd last digit is dropped as the module
// drops it. The text must already be valid hex.
std::vector<uint8_t> identity_bytes(std::string_view hex);
std::string hex_of(std::span<const uint8_t> bytes);

}  // namespace tavorin
