// Shared by the retain and debugger tests: files as bytes, retain files built independently of
// the module (zlib's crc32), and the values of the variable table as one byte string. The
// retain files live in the current directory, so these tests run in a scratch directory
// (ScratchDirTest).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "plc_program.h"
#include "debugger/debug_table.h"
#include "tests/support/scratch_dir.h"

using Bytes = std::vector<uint8_t>;

inline uint32_t zlib_crc(const Bytes& b, size_t n) {
    return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(n)));
}

inline void append_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t le32_at(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

inline std::optional<Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A retain file as the format describes it: size, identity length, identity, data, CRC.
inline Bytes make_retain_file(const Bytes& identity, const Bytes& data) {
    Bytes b;
    append_le32(b, static_cast<uint32_t>(data.size()));
    append_le32(b, static_cast<uint32_t>(identity.size()));
    b.insert(b.end(), identity.begin(), identity.end());
    b.insert(b.end(), data.begin(), data.end());
    append_le32(b, zlib_crc(b, b.size()));
    return b;
}

// Bytes with a right CRC appended, whatever they are.
inline Bytes with_crc(Bytes b) {
    append_le32(b, zlib_crc(b, b.size()));
    return b;
}

// A file this module would accept: complete, CRC right, the expected identity and size.
struct ParsedRetainFile {
    uint32_t retain_size = 0;
    Bytes identity;
    Bytes data;
};
inline std::optional<ParsedRetainFile> parse_retain_file(const Bytes& b, const Bytes& identity,
                                                         uint32_t expected_size) {
    if (b.size() < 12 || zlib_crc(b, b.size() - 4) != le32_at(b, b.size() - 4)) return std::nullopt;
    ParsedRetainFile f;
    f.retain_size = le32_at(b, 0);
    const uint32_t l = le32_at(b, 4);
    if (l != identity.size() || f.retain_size != expected_size) return std::nullopt;
    if (b.size() != 12ull + l + f.retain_size) return std::nullopt;
    f.identity.assign(b.begin() + 8, b.begin() + 8 + l);
    if (f.identity != identity) return std::nullopt;
    f.data.assign(b.begin() + 8 + l, b.end() - 4);
    return f;
}

// The values of all 47 table entries in table order: the data area when all are retained.
inline Bytes table_values() {
    Bytes out;
    for (const DebugVarDesc& d : tv_debug::table()) {
        const auto* p = static_cast<const uint8_t*>(d.ptr);
        for (uint32_t k = 0; k < TypeCodeSize(d.type); ++k) out.push_back(iec_relaxed_load(p[k]));
    }
    return out;
}

inline void set_table_values(const Bytes& values) {
    size_t at = 0;
    for (const DebugVarDesc& d : tv_debug::table()) {
        auto* p = static_cast<uint8_t*>(d.ptr);
        for (uint32_t k = 0; k < TypeCodeSize(d.type); ++k) iec_relaxed_store(p[k], values[at++]);
    }
}

// Every table entry retained, as the program's init with retain TRUE leaves it.
inline void retain_all_variables() {
    LUMORAK_init__(&RES0__INSTANCE0, 1);
}

inline uint8_t flags_of_entry(uint32_t index) {
    const DebugVarDesc& d = dbgvardsc[index];
    return iec_relaxed_load(static_cast<const uint8_t*>(d.ptr)[TypeCodeSize(d.type)]);
}
