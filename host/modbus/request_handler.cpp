/*
 * Decodes one Modbus request, checks it and carries it out against the process image. The handle
 * method picks the function; reads go through read_range and copy values into the libmodbus
 * mapping, while writes collect decoded values first and store them afterwards. Reads and register
 * writes use the register codec, and the address map ties each cell to its variable. The mapping
 * is scratch space reused by each request, so a read's answer has to be sent before the next read
 * is handled.
 */
#include "host/modbus/request_handler.h"

#include <array>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/modbus/register_codec.h"

namespace tavorin {

namespace {

constexpr uint8_t kIllegalFunction = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
constexpr uint8_t kIllegalAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
constexpr uint8_t kIllegalValue = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
constexpr uint8_t kServerFailure = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
constexpr uint8_t kBusy = MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;

constexpr ModbusReply kOk{true, 0};
constexpr ModbusReply fail(uint8_t code) {
    return ModbusReply{false, code};
}

// Modbus sends 16-bit fields high byte first. The caller has to make sure that at + 1 is inside
// the data, which is why each length check comes before the first call.
uint16_t be16(std::span<const uint8_t> data, std::size_t at) {
    return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

// The mapping's table for a Modbus table; the mapping starts at address 0.
uint8_t* bit_cells(modbus_mapping_t& m, ModbusTable t) {
    return t == ModbusTable::coils ? m.tab_bits : m.tab_input_bits;
}
uint16_t* register_cells(modbus_mapping_t& m, ModbusTable t) {
    return t == ModbusTable::holding_registers ? m.tab_registers : m.tab_input_registers;
}

}  // namespace

RequestHandler::RequestHandler(const ModbusMap& map, ProcessImage& image, bool read_only)
    : map_(map), image_(image), read_only_(read_only) {
    // The tables start at address 0 and reach to the map's extent, so a protocol address is also
    // the index of its cell. Gaps in the map have cells too, but read_range refuses to read them.
    auto size = [&](ModbusTable t) { return static_cast<unsigned>(map.extent(t)); };
    mapping_ = modbus_mapping_new_start_address(
        0, size(ModbusTable::coils), 0, size(ModbusTable::discrete_inputs), 0,
        size(ModbusTable::holding_registers), 0, size(ModbusTable::input_registers));
    if (mapping_ == nullptr) throw RuntimeFailure("cannot allocate the Modbus cell tables");
}

RequestHandler::~RequestHandler() {
    modbus_mapping_free(mapping_);
}

// Turns each outcome into a reply, including exceptions thrown further down. The request's length
// and quantity are checked here for writes and in read_range for reads.
ModbusReply RequestHandler::handle(std::span<const uint8_t> pdu) {
    if (pdu.empty()) return fail(kIllegalFunction);
    const uint8_t function = pdu[0];
    const std::span<const uint8_t> data = pdu.subspan(1);
    const bool is_write = function == MODBUS_FC_WRITE_SINGLE_COIL ||
                          function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
                          function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
                          function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    // Tested before the data is looked at, so a malformed write on a read-only link also gets the
    // illegal function code.
    if (is_write && read_only_) return fail(kIllegalFunction);
    try {
        switch (function) {
            case MODBUS_FC_READ_COILS:
                return read_bits(ModbusTable::coils, data);
            case MODBUS_FC_READ_DISCRETE_INPUTS:
                return read_bits(ModbusTable::discrete_inputs, data);
            case MODBUS_FC_READ_HOLDING_REGISTERS:
                return read_registers(ModbusTable::holding_registers, data);
            case MODBUS_FC_READ_INPUT_REGISTERS:
                return read_registers(ModbusTable::input_registers, data);
            case MODBUS_FC_WRITE_SINGLE_COIL: {
                if (data.size() != 4) return fail(kIllegalValue);
                const uint16_t value = be16(data, 2);
                // The protocol knows just two coil values here, 0xFF00 for on and 0x0000 for off;
                // 0x0001 is refused, not taken as on.
                if (value != 0xFF00 && value != 0x0000) return fail(kIllegalValue);
                const uint8_t bit = value == 0xFF00 ? 1 : 0;
                return write_bits(be16(data, 0), std::span(&bit, 1), 1);
            }
            case MODBUS_FC_WRITE_SINGLE_REGISTER: {
                if (data.size() != 4) return fail(kIllegalValue);
                const uint16_t value = be16(data, 2);
                return write_registers(be16(data, 0), std::span(&value, 1));
            }
            case MODBUS_FC_WRITE_MULTIPLE_COILS: {
                if (data.size() < 5) return fail(kIllegalValue);
                const uint16_t count = be16(data, 2);
                const std::size_t bytes = data[4];
                // The quantity, the byte count and the real length must agree, or write_bits could
                // index past the data. Ten coils need (10 + 7) / 8 = 2 bytes, so the data must be
                // 5 + 2 = 7 bytes long.
                if (count < 1 || count > MODBUS_MAX_WRITE_BITS || bytes != (count + 7u) / 8 ||
                    data.size() != 5 + bytes) {
                    return fail(kIllegalValue);
                }
                return write_bits(be16(data, 0), data.subspan(5), count);
            }
            case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
                if (data.size() < 5) return fail(kIllegalValue);
                const uint16_t count = be16(data, 2);
                const std::size_t bytes = data[4];
                // Three registers need a byte count of 6 and 11 bytes of data in all; this keeps
                // the be16 calls below inside the span.
                if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || bytes != 2u * count ||
                    data.size() != 5 + bytes) {
                    return fail(kIllegalValue);
                }
                std::vector<uint16_t> registers(count);
                // Rebuilt word by word because the request holds big-endian bytes, while the codec
                // takes words in the host's order.
                for (std::size_t i = 0; i < count; ++i) registers[i] = be16(data, 5 + 2 * i);
                return write_registers(be16(data, 0), registers);
            }
            default:
                return fail(kIllegalFunction);
        }
    } catch (const std::exception&) {
        // A cell that cannot be written or a value that cannot be decoded: the server, not
        // the request, is at fault.
        return fail(kServerFailure);
    }
}

// The common first half of both kinds of read. The tests run in a fixed order, quantity, then
// address, then availability, so a bad request gets its own code even before the first sample
// exists. On a refusal the range may be partly filled and must not be used.
ModbusReply RequestHandler::read_range(ModbusTable table, std::span<const uint8_t> data,
                                       uint32_t most, ReadRange& range) const {
    if (data.size() != 4) return fail(kIllegalValue);
    range.first = be16(data, 0);
    range.count = be16(data, 2);
    if (range.count < 1 || range.count > most) return fail(kIllegalValue);
    // The sum is 32 bits wide, so it cannot wrap: address 65535 with count 2 gives 65537 and is
    // refused, while count 1 gives 65536 and passes.
    if (range.first + range.count > 65536) return fail(kIllegalAddress);
    for (uint32_t a = range.first; a < range.first + range.count; ++a) {
        if (map_.find(table, static_cast<uint16_t>(a)) == nullptr) return fail(kIllegalAddress);
    }
    // Taken once per request: all cells then come from the same cycle, and the shared pointer
    // keeps those values alive while a newer cycle replaces them.
    range.values = image_.latest();
    if (!range.values) return fail(kBusy);
    return kOk;
}

// Needs a range that read_range accepted for the same table, since neither the entry nor the
// values are tested for null here. The entry is set even when the result is null.
const Value* RequestHandler::value_at(const ReadRange& range, ModbusTable table, uint32_t address,
                                      const MapEntry*& entry) const {
    entry = map_.find(table, static_cast<uint16_t>(address));
    return range.values->find(entry->variable.index);
}

ModbusReply RequestHandler::read_bits(ModbusTable table, std::span<const uint8_t> data) {
    ReadRange range;
    if (const ModbusReply refused = read_range(table, data, MODBUS_MAX_READ_BITS, range);
        !refused.ok)
        return refused;
    uint8_t* cells = bit_cells(*mapping_, table);
    for (uint32_t a = range.first; a < range.first + range.count; ++a) {
        const MapEntry* e = nullptr;
        const Value* value = value_at(range, table, a, e);
        // The cells filled so far stay in the mapping, but the failed reply means that they are
        // not an answer.
        if (value == nullptr) return fail(kBusy);
        cells[a] = std::get<bool>(check_value(e->variable, *value)) ? 1 : 0;
    }
    return kOk;
}

// Walks by variable, not by cell, so each value is encoded once however many of its words are
// wanted.
ModbusReply RequestHandler::read_registers(ModbusTable table, std::span<const uint8_t> data) {
    ReadRange range;
    if (const ModbusReply refused = read_range(table, data, MODBUS_MAX_READ_REGISTERS, range);
        !refused.ok)
        return refused;
    const uint32_t end = range.first + range.count;
    uint16_t* cells = register_cells(*mapping_, table);
    // A read that starts or ends inside a multi-register value gets the words it asks for.
    for (uint32_t a = range.first; a < end;) {
        const MapEntry* e = nullptr;
        const Value* value = value_at(range, table, a, e);
        if (value == nullptr) return fail(kBusy);
        // Four words hold the widest layout, that of a 64-bit value. The whole value is encoded
        // even when the read wants just a part of it.
        std::array<uint16_t, 4> words{};
        encode_registers(e->variable, *value, std::span(words.data(), e->width));
        // Advances the outer loop too. For a two-register value at 10, a read of address 11 alone
        // finds the entry at 10 and copies words[1] into cell 11.
        for (; a < e->end() && a < end; ++a) cells[a] = words[a - e->address];
    }
    return kOk;
}

// Works in three passes: find and decode, look for forces, store. A refusal in the first two
// leaves the image untouched.
ModbusReply RequestHandler::write_bits(uint16_t address, std::span<const uint8_t> bits,
                                       uint16_t count) {
    if (uint32_t{address} + count > 65536) return fail(kIllegalAddress);
    std::vector<std::pair<const MapEntry*, bool>> stores;
    for (uint32_t i = 0; i < count; ++i) {
        const MapEntry* e = map_.find(ModbusTable::coils, static_cast<uint16_t>(address + i));
        if (e == nullptr || !e->writable) return fail(kIllegalAddress);
        // Coils are packed from the lowest bit of each byte, so the coil at offset 9 is bit 1 of
        // bits[1].
        stores.emplace_back(e, (bits[i / 8] >> (i % 8)) & 1);
    }
    for (const auto& [e, _] : stores) {
        if (image_.forced(e->variable)) return fail(kServerFailure);
    }
    bool refused = false;
    for (const auto& [e, bit] : stores) {
        // A force may be set after the pass above, so the result of the write counts as well. The
        // loop does not stop there: the remaining coils are still stored, and the reply is a
        // failure.
        refused |= image_.write(e->variable, Value{bit}) == WriteResult::forced;
    }
    return refused ? fail(kServerFailure) : kOk;
}

// Follows the same three passes as write_bits, but steps from variable to variable and decodes
// each group of registers as one value.
ModbusReply RequestHandler::write_registers(uint16_t address, std::span<const uint16_t> registers) {
    const uint32_t end = uint32_t{address} + static_cast<uint32_t>(registers.size());
    if (end > 65536) return fail(kIllegalAddress);
    std::vector<std::pair<const MapEntry*, Value>> stores;
    for (uint32_t a = address; a < end;) {
        const MapEntry* e = map_.find(ModbusTable::holding_registers, static_cast<uint16_t>(a));
        // Refuses a start or an end inside a value. With a two-register value at 10, a write of
        // address 11 fails because the entry starts at 10, and a single register at 10 fails
        // because the entry ends at 12 and the write at 11.
        if (e == nullptr || !e->writable || e->address != a || e->end() > end) {
            return fail(kIllegalAddress);
        }
        // Caught here and not in handle, which would report a value out of range as a server
        // failure. The subspan stays in bounds because the entry was just found to end within the
        // write.
        try {
            stores.emplace_back(
                e, decode_registers(e->variable, registers.subspan(a - address, e->width)));
        } catch (const BadInput&) {
            return fail(kIllegalValue);
        }
        a = e->end();
    }
    for (const auto& [e, _] : stores) {
        if (image_.forced(e->variable)) return fail(kServerFailure);
    }
    bool refused = false;
    for (const auto& [e, value] : stores) {
        refused |= image_.write(e->variable, value) == WriteResult::forced;
    }
    return refused ? fail(kServerFailure) : kOk;
}

}  // namespace tavorin
