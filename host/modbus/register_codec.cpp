/*
 * Converts between typed PLC values and the 16-bit words that Modbus carries. Encoding turns the
 * checked value into one 64-bit pattern and cuts words from its low end; decoding shifts the words
 * back into such a pattern, extends the sign where a case asks for it and lets check_value judge
 * the result. Both directions rely on a span sized by register_width, so that function and the
 * switches here must change together. Nothing is kept between calls.
 */
#include "host/modbus/register_codec.h"

#include <bit>
#include <limits>

#include "host/errors.h"

namespace tavorin {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;

// Clamps to the signed 32-bit range but returns 64 bits, so a negative result keeps its sign when
// cast to the bit pattern: 3,000,000,000 ms becomes 2,147,483,647.
int64_t saturate_32(int64_t n) {
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    return n < lo ? lo : n > hi ? hi : n;
}

}  // namespace

unsigned register_width(IecType type) {
    switch (type) {
        case IecType::STRING:
            return 0;
        // The time types take 8 bytes in the type table but travel as 32-bit counts, so the size
        // rule below would give them four registers instead of two.
        case IecType::TIME:
        case IecType::DATE:
        case IecType::TOD:
        case IecType::DT:
            return 2;
        default: {
            const std::size_t size = type_info(type).size;
            // One-byte types still fill a whole register: sizes 1, 2, 4 and 8 give 1, 1, 2 and 4.
            return size <= 2 ? 1u : static_cast<unsigned>(size / 2);
        }
    }
}

std::string register_encoding(IecType type) {
    switch (type) {
        case IecType::BOOL:
            return "0 or 1";
        case IecType::TIME:
            return "ms, signed 32-bit, high word first";
        case IecType::TOD:
            return "ms since midnight, high word first";
        case IecType::DATE:
        case IecType::DT:
            return "s since 1970, signed 32-bit, high word first";
        case IecType::REAL:
        case IecType::LREAL:
            return "IEEE 754, high word first";
        case IecType::STRING:
            return "none";
        default: {
            std::string text = type_info(type).is_signed ? "signed" : "unsigned";
            if (register_width(type) > 1) text += ", high word first";
            return text;
        }
    }
}

void encode_registers(const Variable& v, const Value& value, std::span<uint16_t> registers) {
    // Checked before any bits are made, because std::get below throws unless the value holds the
    // alternative its case names.
    const Value checked = check_value(v, value);
    uint64_t bits = 0;
    switch (v.type) {
        case IecType::BOOL:
            bits = std::get<bool>(checked) ? 1 : 0;
            break;
        case IecType::REAL:
            bits = std::bit_cast<uint32_t>(static_cast<float>(std::get<double>(checked)));
            break;
        case IecType::LREAL:
            bits = std::bit_cast<uint64_t>(std::get<double>(checked));
            break;
        case IecType::TIME:
        case IecType::TOD:
            bits = static_cast<uint64_t>(saturate_32(std::get<IecTime>(checked).total_ms()));
            break;
        case IecType::DATE:
        case IecType::DT: {
            // Division alone rounds toward zero: -1,500,000,000 ns gives -1 with a negative
            // remainder, and the correction makes it -2.
            const int64_t ns = std::get<IecTime>(checked).total_ns();
            // Whole seconds toward the past, so that a DT before 1970 names its own second.
            const int64_t s = ns / kNsPerSecond - (ns % kNsPerSecond < 0 ? 1 : 0);
            bits = static_cast<uint64_t>(s);
            break;
        }
        case IecType::ULINT:
        case IecType::LWORD:
            bits = std::get<uint64_t>(checked);
            break;
        default:
            bits = static_cast<uint64_t>(std::get<int64_t>(checked));
    }
    // Two's complement of the value (or its bits), cut to the registers it takes.
    const std::size_t n = registers.size();
    // Fills from the last register back, lowest word first: 0x00012345 over two registers puts
    // 0x2345 in the second and 0x0001 in the first. For an INT of -2 the single register gets
    // 0xFFFE.
    for (std::size_t i = 0; i < n; ++i) {
        registers[n - 1 - i] = static_cast<uint16_t>(bits >> (16 * i));
    }
}

Value decode_registers(const Variable& v, std::span<const uint16_t> registers) {
    uint64_t bits = 0;
    for (uint16_t r : registers) bits = (bits << 16) | r;
    const unsigned width_bits = static_cast<unsigned>(registers.size()) * 16;
    // Copies the top bit of the received width into the bits above it, so 0xFFFE in one register
    // reads as -2. Four registers already fill the pattern, and the width test keeps the shift
    // below 64, where it would be undefined.
    auto sign_extended = [&] {
        if (width_bits < 64 && (bits >> (width_bits - 1)) & 1) {
            return static_cast<int64_t>(bits | (~uint64_t{0} << width_bits));
        }
        return static_cast<int64_t>(bits);
    };
    switch (v.type) {
        case IecType::REAL:
            return check_value(
                v, Value{static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)))});
        case IecType::LREAL:
            return check_value(v, Value{std::bit_cast<double>(bits)});
        case IecType::TIME:
        case IecType::TOD:
            // The product cannot overflow: two registers give at most 2^31 in magnitude, about
            // 2.1e15 ns here and 2.1e18 ns for the seconds below, both within int64_t.
            return check_value(v, Value{IecTime::from_ns(sign_extended() * kNsPerMs)});
        case IecType::DATE:
        case IecType::DT:
            return check_value(v, Value{IecTime::from_ns(sign_extended() * kNsPerSecond)});
        case IecType::ULINT:
        case IecType::LWORD:
            return check_value(v, Value{bits});
        case IecType::BOOL:
            // Passed on as a number, not as a bool, so that 2 reaches check_value instead of
            // turning into true.
            return check_value(v, Value{static_cast<int64_t>(bits)});
        default:
            // Only the type's own range decides, so a SINT register holding 200 is refused even
            // though it fits the register.
            return check_value(v, Value{type_info(v.type).is_signed ? sign_extended()
                                                                    : static_cast<int64_t>(bits)});
    }
}

}  // namespace tavorin
