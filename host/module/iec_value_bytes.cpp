// IEC values as the module's bytes: a force's value and a sample's.
#include <bit>
#include <cstring>

#include "host/errors.h"
#include "host/module/iec_value.h"

namespace tavorin {

namespace {

// Keeps only the low `size` bytes, so a negative number cast to uint64_t comes out in two's
// complement at the cell's width: -2 in 2 bytes is FE FF.
void put_le(std::vector<uint8_t>& out, uint64_t bits, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

uint64_t get_le(std::span<const uint8_t> bytes, std::size_t size) {
    uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) bits |= uint64_t{bytes[i]} << (8 * i);
    return bits;
}

}  // namespace

std::vector<uint8_t> encode_value(const Variable& v, const Value& value) {
    // check_value returns the alternative that belongs to the variable's type; each std::get below
    // depends on that and would throw on another one.
    const Value checked = check_value(v, value);
    std::vector<uint8_t> out;
    switch (v.type) {
        case IecType::BOOL:
            out.push_back(std::get<bool>(checked) ? 1 : 0);
            break;
        case IecType::REAL:
            // Narrowed to float first, because bit_cast needs types of equal size. 1.5 has the
            // bits 0x3FC00000 and is written 00 00 C0 3F.
            put_le(out, std::bit_cast<uint32_t>(static_cast<float>(std::get<double>(checked))), 4);
            break;
        case IecType::LREAL:
            put_le(out, std::bit_cast<uint64_t>(std::get<double>(checked)), 8);
            break;
        case IecType::TIME:
        case IecType::DATE:
        case IecType::TOD:
        case IecType::DT: {
            const IecTime t = std::get<IecTime>(checked);
            put_le(out, static_cast<uint32_t>(t.seconds), 4);
            put_le(out, static_cast<uint32_t>(t.nanoseconds), 4);
            break;
        }
        case IecType::STRING: {
            const std::string& s = std::get<std::string>(checked);
            // The zero fill fixes the length at 127 bytes whatever the text: "AB" gives 02 41 42
            // and 124 zeros. The copy below relies on check_value having refused longer text.
            out.assign(1 + kStringCapacity, 0);
            out[0] = static_cast<uint8_t>(s.size());
            std::memcpy(out.data() + 1, s.data(), s.size());
            break;
        }
        case IecType::ULINT:
        case IecType::LWORD:
            put_le(out, std::get<uint64_t>(checked), 8);
            break;
        default:
            // The width is the variable's own size, so it must be set: a size of 0 would write
            // nothing.
            put_le(out, static_cast<uint64_t>(std::get<int64_t>(checked)), v.size);
    }
    return out;
}

// The return value is what lets a caller step through values packed one after another; for a
// STRING it varies with the text, so 5 characters take 6 bytes.
std::size_t decode_value(const Variable& v, std::span<const uint8_t> bytes, Value& out) {
    auto need = [&](std::size_t n) {
        if (bytes.size() < n) {
            throw RuntimeFailure("sample too short for " + v.path + ": " +
                                 std::to_string(bytes.size()) + " bytes left, " +
                                 std::to_string(n) + " needed");
        }
    };
    switch (v.type) {
        case IecType::BOOL:
            need(1);
            out = bytes[0] != 0;
            return 1;
        case IecType::REAL:
            need(4);
            out =
                static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(get_le(bytes, 4))));
            return 4;
        case IecType::LREAL:
            need(8);
            out = std::bit_cast<double>(get_le(bytes, 8));
            return 8;
        case IecType::TIME:
        case IecType::DATE:
        case IecType::TOD:
        case IecType::DT:
            need(8);
            out = IecTime{static_cast<int32_t>(static_cast<uint32_t>(get_le(bytes, 4))),
                          static_cast<int32_t>(static_cast<uint32_t>(get_le(bytes.subspan(4), 4)))};
            return 8;
        case IecType::STRING: {
            need(1);
            const std::size_t length = bytes[0];
            // Tested before the remaining length, so an impossible length byte is reported as such
            // and not as a short sample.
            if (length > kStringCapacity) {
                throw RuntimeFailure("sample holds a STRING of " + std::to_string(length) +
                                     " bytes for " + v.path + " (at most 126)");
            }
            need(1 + length);
            out = std::string(reinterpret_cast<const char*>(bytes.data() + 1), length);
            return 1 + length;
        }
        case IecType::ULINT:
        case IecType::LWORD:
            need(8);
            // Stored as uint64_t, not int64_t, so values from 2^63 up stay positive; a reader must
            // ask for that alternative.
            out = get_le(bytes, 8);
            return 8;
        default: {
            const IecTypeInfo& t = type_info(v.type);
            need(t.size);
            uint64_t bits = get_le(bytes, t.size);
            // The size test keeps the shift below 64 bits, where it would be undefined. For a
            // signed single byte 0x80, bit 7 is set and the result is -128.
            if (t.is_signed && t.size < 8 && (bits >> (t.size * 8 - 1)) & 1) {
                bits |= ~uint64_t{0} << (t.size * 8);  // sign-extend
            }
            out = static_cast<int64_t>(bits);
            return t.size;
        }
    }
}

}  // namespace tavorin
