// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, preset and final inversion), byte by
// byte through the standard 256-entry table, which is computed when the module is compiled.
#include <array>

#include "runtime/plc_retain.h"

static constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

static constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[1] == 0x77073096u && crc32_table[255] == 0x2D02EF8Du);

uint32_t GenerateCRC32Sum(const uint8_t* data, uint32_t length, uint32_t initial) {
    // The complement on entry undoes the one on exit, so a result continues as an initial value.
    uint32_t c = ~initial;
    for (uint32_t i = 0; i < length; ++i) c = crc32_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
