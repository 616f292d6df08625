// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, preset and final inversion) through
// the standard 256-entry table, which is computed when the module is compiled. Long runs take
// eight bytes per step ("slicing by eight": seven more tables, each the first one advanced by
// one more zero byte), which gives the same CRC as the byte-wise step, several times faster.
#include <array>
#include <cstring>

#include "runtime/plc_retain.h"

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_crc32_tables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    // t[k][n]: the CRC register after byte n and then k zero bytes.
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}

constexpr Tables crc32_tables = make_crc32_tables();
constexpr const std::array<uint32_t, 256>& crc32_table = crc32_tables[0];
static_assert(crc32_table[1] == 0x77073096u && crc32_table[255] == 0x2D02EF8Du);

inline uint32_t crc_byte(uint32_t c, uint8_t b) {
    return crc32_table[(c ^ b) & 0xFF] ^ (c >> 8);
}

}  // namespace

uint32_t GenerateCRC32Sum(const uint8_t* data, uint32_t length, uint32_t initial) {
    // The complement on entry undoes the one on exit, so a result continues as an initial value.
    uint32_t c = ~initial;
    uint32_t i = 0;
    // Eight bytes at a time: the register is folded into the first four (little-endian), and
    // each byte's table accounts for the bytes that still follow it in the step.
    for (; length - i >= 8; i += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, data + i, 4);
        std::memcpy(&hi, data + i + 4, 4);
        lo ^= c;
        c = crc32_tables[7][lo & 0xFF] ^ crc32_tables[6][(lo >> 8) & 0xFF] ^
            crc32_tables[5][(lo >> 16) & 0xFF] ^ crc32_tables[4][lo >> 24] ^
            crc32_tables[3][hi & 0xFF] ^ crc32_tables[2][(hi >> 8) & 0xFF] ^
            crc32_tables[1][(hi >> 16) & 0xFF] ^ crc32_tables[0][hi >> 24];
    }
    for (; i < length; ++i) c = crc_byte(c, data[i]);
    return ~c;
}
