#include "host/modbus/register_codec.h"

#include <limits>

#include "host/errors.h"

namespace tavorin {

unsigned register_width(IecType type) {
    switch (type) {
        case IecType::STRING:
            return 0;
        case IecType::TIME:
            return 2;
        default: {
            const std::size_t size = type_info(type).size;
            return size <= 2 ? 1u : static_cast<unsigned>(size / 2);
        }
    }
}

std::string register_encoding(IecType type) {
    const unsigned width = register_width(type);
    if (type == IecType::BOOL) return "0 or 1";
    if (type == IecType::TIME) return "ms, signed 32-bit, high word first";
    const IecTypeInfo& t = type_info(type);
    std::string text = t.is_signed ? "signed" : "unsigned";
    if (width > 1) text += ", high word first";
    return text;
}

void encode_registers(const Variable& v, const Value& value, std::span<uint16_t> registers) {
    const Value checked = check_value(v, value);
    uint64_t bits = 0;
    switch (v.type) {
        case IecType::BOOL:
            bits = std::get<bool>(checked) ? 1 : 0;
            break;
        case IecType::TIME: {
            int64_t ms = std::get<IecTime>(checked).total_ms();
            constexpr int64_t lo = std::numeric_limits<int32_t>::min();
            constexpr int64_t hi = std::numeric_limits<int32_t>::max();
            ms = ms < lo ? lo : ms > hi ? hi : ms;
            bits = static_cast<uint64_t>(ms);
            break;
        }
        default:
            bits = static_cast<uint64_t>(std::get<int64_t>(checked));
    }
    // Two's complement of the value, cut to the registers it takes.
    const std::size_t n = registers.size();
    for (std::size_t i = 0; i < n; ++i) {
        registers[n - 1 - i] = static_cast<uint16_t>(bits >> (16 * i));
    }
}

Value decode_registers(const Variable& v, std::span<const uint16_t> registers) {
    uint64_t bits = 0;
    for (uint16_t r : registers) bits = (bits << 16) | r;
    const unsigned width_bits = static_cast<unsigned>(registers.size()) * 16;
    bool is_signed = v.type == IecType::TIME;
    if (v.type != IecType::TIME && v.type != IecType::BOOL) is_signed = type_info(v.type).is_signed;
    int64_t number = static_cast<int64_t>(bits);
    if (is_signed && width_bits < 64 && (bits >> (width_bits - 1)) & 1) {
        number = static_cast<int64_t>(bits | (~uint64_t{0} << width_bits));  // sign-extend
    }
    if (!is_signed && width_bits == 64 && number < 0) {
        // An unsigned 64-bit value beyond INT64_MAX has no Value; report it as out of range.
        throw BadInput(v.name + " is " + v.type_name + ": " + accepted_range(v));
    }
    // Only the type's own range decides, so a SINT register holding 200 is refused even though
    // it fits the register.
    return check_value(v, Value{number});
}

}  // namespace tavorin
