// host/modbus/write_origin.h
// The client whose request a connection thread is answering, for the audit trail of the
// writes it makes. The server sets it around each request; the process image reads it on the
// same thread. No other thread sees it.
#pragma once
#include <cstdint>
#include <string>

namespace tavorin {

struct ModbusOrigin {
    const std::string* client = nullptr;  // "127.0.0.1:50312"; null outside a request
    uint8_t unit = 0;
};

inline ModbusOrigin& current_modbus_origin() {
    thread_local ModbusOrigin origin;
    return origin;
}

// Sets the origin for the request being handled, and clears it after.
class ModbusOriginScope {
  public:
    ModbusOriginScope(const std::string& client, uint8_t unit) {
        current_modbus_origin() = {&client, unit};
    }
    ~ModbusOriginScope() { current_modbus_origin() = {}; }
    ModbusOriginScope(const ModbusOriginScope&) = delete;
    ModbusOriginScope& operator=(const ModbusOriginScope&) = delete;
};

}  // namespace tavorin
