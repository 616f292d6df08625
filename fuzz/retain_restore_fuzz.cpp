// The retain start-up on arbitrary files and identities. A file is restored only when it is
// complete (12 + L + R bytes), its CRC is right and its identity and retain size are this
// build's; the current file wins over the backup; a restore copies exactly the data area into
// the retained variables in table order; anything else leaves the initial values. The oracle
// below parses the format independently (zlib's CRC), so a check the module skips or gets
// wrong shows up as a mismatch, and a read outside a buffer as a sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plc_program.h"
#include "debugger/debug_cell.h"
#include "debugger/debug_table.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"
#include "runtime/plc_retain.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

// The data area of a file this build must accept, or nothing.
std::optional<Bytes> accepted_data(const std::optional<Bytes>& file, const Bytes& identity,
                                   uint32_t retain_size) {
    if (!file || file->size() < 12) return std::nullopt;
    const Bytes& b = *file;
    const auto crc = static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size() - 4)));
    if (crc != le32(b, b.size() - 4)) return std::nullopt;
    if (le32(b, 0) != retain_size || le32(b, 4) != identity.size()) return std::nullopt;
    if (b.size() != 12ull + identity.size() + retain_size) return std::nullopt;
    if (!std::equal(identity.begin(), identity.end(), b.begin() + 8)) return std::nullopt;
    return Bytes(b.begin() + 8 + static_cast<long>(identity.size()), b.end() - 4);
}

// The real value of every table entry, in table order.
Bytes table_values() {
    Bytes out;
    for (const DebugVarDesc& d : tv_debug::table()) {
        void* real = nullptr;
        char flags = 0;
        UnpackVar(&d, &real, &flags);
        const auto* p = static_cast<const uint8_t*>(real);
        out.insert(out.end(), p, p + TypeCodeSize(d.type));
    }
    return out;
}

void put_file(const char* name, const std::optional<Bytes>& content) {
    if (!content) {
        std::remove(name);
        return;
    }
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (!content->empty() && std::fwrite(content->data(), content->size(), 1, f) != 1) std::abort();
    std::fclose(f);
}

void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A file from the input, optionally brought closer to one this build accepts: its size fields
// and identity set to this build's, its CRC made right. So the fuzzer reaches accepted files and
// files that fail one check only, which random bytes almost never are.
std::optional<Bytes> take_file(FuzzedDataProvider& in, const Bytes& identity,
                               uint32_t retain_size) {
    if (!in.ConsumeBool()) return std::nullopt;
    const auto repair = in.ConsumeIntegral<uint8_t>();
    const std::string s = in.ConsumeRandomLengthString(600);
    Bytes b(s.begin(), s.end());
    if (repair & 1) {
        const size_t body = 8 + identity.size() + retain_size;
        if (b.size() < body) b.resize(body);
        put_le32(b, 0, retain_size);
        put_le32(b, 4, static_cast<uint32_t>(identity.size()));
        std::copy(identity.begin(), identity.end(), b.begin() + 8);
        if (repair & 2) b.resize(body);
    }
    if (repair & 4) {
        const auto crc = static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
        b.resize(b.size() + 4);
        put_le32(b, b.size() - 4, crc);
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchDir dir("fuzz_retain");
    if (!dir.ok()) std::abort();

    FuzzedDataProvider in(data, size);
    const uint64_t retained = in.ConsumeIntegral<uint64_t>();
    const bool null_id = in.ConsumeBool();
    std::string id = in.ConsumeRandomLengthString(40);

    config_init__();
    for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
        uint8_t* flags = tv_debug::flags_of(dbgvardsc[i]);
        *flags = static_cast<uint8_t>((*flags & ~CELL_RETAINED) |
                                      ((retained >> i & 1) ? CELL_RETAINED : 0));
    }
    const Bytes initial = table_values();
    PLC_ID = null_id ? nullptr : id.data();

    // This build's identity and retain size, as the start-up will compute them.
    InitRetain();
    const Bytes identity(retain_info.hash, retain_info.hash + retain_info.hash_size);
    CleanupRetain();
    const std::optional<Bytes> current = take_file(in, identity, retain_info.retain_size);
    const std::optional<Bytes> backup = take_file(in, identity, retain_info.retain_size);
    put_file(rb_file, current);
    put_file(rb_file_bckp, backup);

    ResetLogCount();
    __init_debug();
    Bytes expected = initial;
    std::optional<Bytes> restored;
    if (retain_info.retain_size != 0) {
        restored = accepted_data(current, identity, retain_info.retain_size);
        if (!restored) restored = accepted_data(backup, identity, retain_info.retain_size);
    }
    if (restored) {
        size_t at = 0, from = 0;
        for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
            const uint32_t n = TypeCodeSize(dbgvardsc[i].type);
            if (retained >> i & 1) {
                std::memcpy(expected.data() + at, restored->data() + from, n);
                from += n;
            }
            at += n;
        }
    }
    if (table_values() != expected) {
        std::fprintf(stderr, "restored values differ from the file's data area\n");
        std::abort();
    }
    // Exactly one message when nothing valid was found and something is retained.
    const bool invalid_logged = GetLogCount(1) != 0;
    const bool invalid_expected = retain_info.retain_size != 0 && !restored;
    if (invalid_logged != invalid_expected) {
        std::fprintf(stderr, "'RETAIN memory invalid' logged: %d, expected %d\n", invalid_logged,
                     invalid_expected);
        std::abort();
    }
    CleanupRetain();  // also closes the restore stream, which the first cycle would close
    if (retain_buffer != nullptr) std::abort();
    PLC_ID = nullptr;
    return 0;
}
