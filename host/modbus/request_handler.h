// host/modbus/request_handler.h
// The meaning of one Modbus request for this PLC: which cells it reads or writes, and whether
// it is answered normally or with an exception. Framing and sending are the server's job.
//
// Reads answer from one cycle's values. A write checks every cell it touches before it stores
// anything: an address outside the map or a read-only entry gives 02, a value outside the
// variable's range 03, a forced variable 04 (its force stands). A write that covers only part
// of a multi-register variable gives 02, since half a value cannot be stored. Functions other
// than 01-06, 15 and 16 give 01, and so does every write on a read-only link. A read while no
// current values exist (before the first sample) gives 06, so a client retries.
#pragma once
#include <modbus/modbus.h>

#include <cstdint>
#include <memory>
#include <span>

#include "host/modbus/modbus_map.h"
#include "host/modbus/process_image.h"

namespace tavorin {

struct ModbusReply {
    bool ok;            // answer normally (the mapping holds the cells a read asks for)
    uint8_t exception;  // else the exception code
};

class RequestHandler {
  public:
    // `map` and `image` outlive the handler. One handler per connection thread.
    RequestHandler(const ModbusMap& map, ProcessImage& image, bool read_only);
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;
    ~RequestHandler();

    // `pdu`: the function code and its data. For a read, fills the cells it asks for into the
    // mapping that modbus_reply answers from; a write stores into the process image.
    ModbusReply handle(std::span<const uint8_t> pdu);

    // Covers every mapped address; modbus_reply reads a read's answer from it.
    modbus_mapping_t* mapping() const { return mapping_; }

  private:
    // What a read asks for, and the cycle's values it is answered from.
    struct ReadRange {
        uint32_t first = 0;
        uint32_t count = 0;
        std::shared_ptr<const CycleValues> values;
    };
    // Checks a read of at most `most` cells, every one mapped, and takes the latest values;
    // else the exception that refuses it.
    ModbusReply read_range(ModbusTable table, std::span<const uint8_t> data, uint32_t most,
                           ReadRange& range) const;
    // The value of the variable mapped at `address` (checked mapped by read_range) and its
    // entry; null when the cycle's values lack it.
    const Value* value_at(const ReadRange& range, ModbusTable table, uint32_t address,
                          const MapEntry*& entry) const;
    ModbusReply read_bits(ModbusTable table, std::span<const uint8_t> data);
    ModbusReply read_registers(ModbusTable table, std::span<const uint8_t> data);
    ModbusReply write_bits(uint16_t address, std::span<const uint8_t> bits, uint16_t count);
    ModbusReply write_registers(uint16_t address, std::span<const uint16_t> registers);

    const ModbusMap& map_;
    ProcessImage& image_;
    bool read_only_;
    modbus_mapping_t* mapping_;
};

}  // namespace tavorin
