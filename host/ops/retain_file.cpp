/*
 * Judges retain files against what this build expects, without changing them, and converts
 * identities between bytes and hex text. inspect_retain_file fills in its result step by step and
 * returns early when the bytes run out, so a damaged file still yields the facts that can be read.
 * A directory inspection does this for both files; restored then chooses between the two results.
 */
#include "host/ops/retain_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/errors.h"
#include "host/ops/state_dir.h"

namespace tavorin {

namespace {

// The CRC-32 over a complete file, its own four CRC bytes included.
constexpr uint32_t kCrcResidue = 0x2144DF1C;

uint32_t le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    // Each byte is widened to unsigned 32 bits before the shift; as a plain int, a byte of 0x80 or
    // more shifted by 24 would not fit.
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// Never through a symlink: a link planted in the state directory must not make the service
// read (or report) another file.
std::vector<uint8_t> read_all(const std::filesystem::path& path) {
    const std::string text = read_state_file(path, kLargestRetainFile);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

RetainFileState inspect_retain_file(const std::filesystem::path& path,
                                    const RetainExpectation& expected, const Crc32& crc) {
    RetainFileState state;
    state.path = path;
    state.expected_retain_size = expected.retain_size;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    const std::vector<uint8_t> bytes = read_all(path);
    state.length = bytes.size();
    state.complete = crc(bytes, 0) == kCrcResidue;
    if (bytes.size() < kRetainHeaderBytes) return state;
    state.retain_size = le32(bytes, 0);
    const uint32_t id_length = le32(bytes, 4);
    // The identity is taken only when all of it is in the file; a length field from a damaged
    // file may point far past its end.
    if (id_length > bytes.size() - kRetainHeaderBytes) return state;
    state.identity.emplace(
        bytes.begin() + kRetainHeaderBytes,
        bytes.begin() + static_cast<std::ptrdiff_t>(kRetainHeaderBytes + id_length));
    state.identity_matches = *state.identity == expected.identity;
    const uint64_t full =
        uint64_t{kRetainHeaderBytes} + id_length + *state.retain_size + kRetainCrcBytes;
    // The size field can be right while bytes are missing or extra, so the file length is checked
    // too: with 2 identity bytes and 10 retained bytes, full is 24.
    state.size_matches = *state.retain_size == expected.retain_size && full == bytes.size();
    // The identity is not required here, so data is also filled for another build's file of the
    // same retain size. The length match keeps the range within the buffer.
    if (state.complete && state.size_matches) {
        const auto from =
            bytes.begin() + static_cast<std::ptrdiff_t>(kRetainHeaderBytes + id_length);
        state.data.assign(from, from + *state.retain_size);
    }
    return state;
}

std::string RetainFileState::describe() const {
    if (!exists) return "missing";
    std::string text = complete ? "complete" : "incomplete (CRC wrong)";
    text += ", " + std::to_string(length) + " bytes";
    if (!identity) {
        // A known retain size without an identity means that the file ends inside its identity
        // bytes.
        if (retain_size) text += ", header cut short";
        return text;
    }
    text += identity_matches ? ", identity of this build" : ", identity of another build";
    if (retain_size && !size_matches && complete) {
        text += ", retain size " + std::to_string(*retain_size) + " where this build retains " +
                std::to_string(expected_retain_size);
    }
    return text;
}

const RetainFileState* RetainDirectoryState::restored() const {
    // The pointer refers to a member of this object and is valid only while the object lives.
    if (current.restorable()) return &current;
    if (backup.restorable()) return &backup;
    return nullptr;
}

RetainDirectoryState inspect_retain_directory(const std::filesystem::path& state_dir,
                                              const RetainExpectation& expected, const Crc32& crc) {
    return {inspect_retain_file(state_dir / kRetainFile, expected, crc),
            inspect_retain_file(state_dir / kRetainBackup, expected, crc)};
}

std::vector<uint8_t> identity_bytes(std::string_view hex) {
    auto digit = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        return 0;
    };
    std::vector<uint8_t> bytes;
    // Testing i + 1 drops an unpaired last digit and handles an empty text: "a7f" gives the single
    // byte 10 << 4 | 7 = 0xa7.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    }
    return bytes;
}

std::string hex_of(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        // The high half comes first, so 0xa7 gives "a7". The digits are lower case, which matters
        // wherever identities are compared as text.
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace tavorin
