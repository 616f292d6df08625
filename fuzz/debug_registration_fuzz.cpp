// UnpackVar on descriptors of any type code, and registrations and resets with any index and
// forced value. Properties: UnpackVar touches only the cell its code describes (each cell is a
// heap block of exactly that cell's size, so the sanitizer sees a byte too far) and reports
// what the cell holds; a registration with an index outside the table changes nothing; a
// forced entry reports traced and forced with exactly the forced bytes; a reset clears the
// traced and forced marks of every entry and keeps the values.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plc_program.h"
#include "debugger/debug_cell.h"
#include "debugger/debug_table.h"
#include "runtime/plc_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The number is whatever identifies the failure, a type code or a table index. Aborting makes the
// fuzzer keep the input that led here.
[[noreturn]] void fail(const char* what, long value) {
    std::fprintf(stderr, "%s (%ld)\n", what, value);
    std::abort();
}

// One table entry as UnpackVar reports it, so flags carries CELL_OUTPUT for output codes even when
// the cell itself does not store that bit.
struct Entry {
    Bytes value;
    uint8_t flags;
};

// Walks table() instead of __for_each_variable_do, which skips entries without a type: this way
// position i in the result is table index i. The bytes are copied from the visible value, which
// for a forced PointerCell is its forced copy.
std::vector<Entry> snapshot() {
    std::vector<Entry> out;
    for (const DebugVarDesc& d : tv_debug::table()) {
        void* real = nullptr;
        char flags = 0;
        const auto* visible = static_cast<const uint8_t*>(UnpackVar(&d, &real, &flags));
        out.push_back(
            {Bytes(visible, visible + TypeCodeSize(d.type)), static_cast<uint8_t>(flags)});
    }
    return out;
}

// Builds a cell by hand for a code from 0 to 70, so codes above 59 come up too, and compares
// UnpackVar's three results with what was put in.
void unpack_any_descriptor(FuzzedDataProvider& in) {
    const auto code = in.ConsumeIntegralInRange<TypeCode>(0, 70);
    const tv_debug::Variant variant = tv_debug::variant_of(code);
    const uint32_t size = TypeCodeSize(code);
    // A plain cell is the value followed by one flag byte: a 4-byte value gives 5 bytes with the
    // flags at cell[4]. The other cells end with the forced value, whose offset depends on the
    // base type, hence the modulo.
    const size_t cell_size = variant == tv_debug::Variant::plain
                                 ? size + 1
                                 : tv_debug::kForcedOffset[code % TYPE_CODE_BASE_COUNT] + size;
    std::vector<uint8_t> cell(variant == tv_debug::Variant::none ? 1 : cell_size);
    // May return fewer bytes than asked for when the input runs out; the rest of the cell then
    // stays zero.
    const Bytes fill = in.ConsumeBytes<uint8_t>(cell.size());
    std::copy(fill.begin(), fill.end(), cell.begin());
    std::vector<uint8_t> real_storage(size == 0 ? 1 : size);
    // The cell's first bytes must hold a known address, since the checks below compare the
    // returned pointer with it.
    if (variant == tv_debug::Variant::pointer || variant == tv_debug::Variant::output) {
        void* p = real_storage.data();
        std::memcpy(cell.data(), &p, sizeof p);
    }
    const DebugVarDesc dsc{cell.data(), code};
    // A code without type must hand back the pointer passed in and set the flags to 0, so both
    // start with values that show whether this happened.
    int sentinel = 0;
    void* real = &sentinel;
    char flags = 0x7F;
    void* visible = UnpackVar(&dsc, &real, &flags);
    const auto reported = static_cast<uint8_t>(flags);
    switch (variant) {
        case tv_debug::Variant::none:
            if (reported != 0 || real != &sentinel || visible != &sentinel)
                fail("code without type", code);
            break;
        case tv_debug::Variant::plain:
            if (real != cell.data() || visible != cell.data() || reported != cell[size])
                fail("plain cell", code);
            break;
        default: {
            const uint8_t stored = cell[sizeof(void*)];
            // The output mark comes from the type code, while the forced bit that selects the
            // visible value is read from the cell.
            const uint8_t want =
                variant == tv_debug::Variant::output ? stored | CELL_OUTPUT : stored;
            void* forced = cell.data() + tv_debug::kForcedOffset[code % TYPE_CODE_BASE_COUNT];
            if (real != real_storage.data() || reported != want ||
                visible != ((stored & CELL_FORCED) ? forced : real_storage.data()))
                fail("pointer cell", code);
        }
    }
}

}  // namespace

// The table outlives a single input, so marks are cleared before the first step. Each pass of the
// loop consumes input for its choice, which is what ends it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    config_init__();
    ResetDebugVariables();

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                unpack_any_descriptor(in);
                break;
            case 1: {
                const auto before = snapshot();
                ResetDebugVariables();
                const auto after = snapshot();
                for (size_t i = 0; i < after.size(); ++i) {
                    if (after[i].flags & (CELL_TRACED | CELL_FORCED))
                        fail("mark kept by a reset", long(i));
                    if (after[i].value != before[i].value)
                        fail("value changed by a reset", long(i));
                }
                break;
            }
            default: {
                // The upper bound is included on purpose: with 10 entries, index 10 is the first
                // one outside. The other branch adds negative and very large indices.
                const int idx = in.ConsumeBool()
                                    ? in.ConsumeIntegralInRange<int>(0, dbgvardsc_count)
                                    : in.ConsumeIntegral<int>();
                const bool in_table = idx >= 0 && idx < static_cast<int>(dbgvardsc_count);
                const bool with_value = in.ConsumeBool();
                // The forced value is a heap block of exactly the variable's size.
                const uint32_t n = in_table ? TypeCodeSize(dbgvardsc[idx].type) : 8;
                Bytes force = in.ConsumeBytes<uint8_t>(n);
                // Pads a short read with zeros, so that a registration can read the variable's
                // full size.
                force.resize(n);
                const auto before = snapshot();
                RegisterDebugVariable(idx, with_value ? force.data() : nullptr);
                const auto after = snapshot();
                // An index outside the table equals no i, so then every entry is compared.
                for (size_t i = 0; i < after.size(); ++i) {
                    if (static_cast<int>(i) == idx) continue;
                    if (after[i].flags != before[i].flags || after[i].value != before[i].value)
                        fail("another entry changed by a registration", idx);
                }
                // Leaves the switch, not the loop; after[idx] exists only for an index in the
                // table.
                if (!in_table) break;
                const Entry& e = after[static_cast<size_t>(idx)];
                if (!(e.flags & CELL_TRACED)) fail("registered entry not traced", idx);
                // Without a value the forced mark is not checked, as an earlier registration may
                // have set it.
                if (with_value && (!(e.flags & CELL_FORCED) || e.value != force))
                    fail("forced entry does not show its value", idx);
                break;
            }
        }
    }
    ResetDebugVariables();
    return 0;
}
