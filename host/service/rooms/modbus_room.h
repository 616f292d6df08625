// host/service/rooms/modbus_room.h
// The Modbus TCP server (modbus_service.h): binds its port before the start, serves the
// mapped variables from the hub and writes through the debug session. Off unless asked.
#pragma once

#include <optional>

#include "host/debug/debug_session.h"
#include "host/modbus/modbus_service.h"
#include "host/service/rooms/audit_room.h"
#include "host/service/rooms/room.h"

namespace tavorin {

class ModbusRoom : public Room {
  public:
    ModbusRoom(const ModbusOptions& options, const Catalog& catalog, const Module& module,
               DebugSession& session, const SampleHub& hub, AuditRoom& audit)
        : options_(options),
          catalog_(catalog),
          module_(module),
          session_(session),
          hub_(hub),
          audit_(audit) {}

    const char* name() const override { return "modbus"; }
    // Subscribed here, before the command line room primes the session in its before_plc.
    void bind() override {
        modbus_.emplace(options_, catalog_, module_);
        modbus_->subscribe(session_);
    }
    void start() override { modbus_->start(session_, hub_, &audit_.audit()); }
    void banner(Banner& banner) const override {
        if (modbus_->enabled()) banner.add("modbus", modbus_->describe());
    }
    std::vector<ListeningPort> listening() const override {
        if (!modbus_ || !modbus_->enabled()) return {};
        return {{"modbus", modbus_->endpoint()}};
    }
    // No Modbus client reaches the session or the hub from here on.
    void stop() override { modbus_->stop(); }
    void summary(Summary& summary) const override {
        if (modbus_->enabled()) summary.add(modbus_->summary());
    }
    std::map<std::string, uint64_t> counters() const override {
        if (!modbus_ || !modbus_->enabled()) return {};
        const ModbusStats m = modbus_->stats();
        return {{"requests", m.requests},       {"exceptions", m.exceptions},
                {"connections", m.connections}, {"refused", m.refused},
                {"dropped", m.dropped},         {"clients", m.clients},
                {"idle_closed", m.idle_closed}};
    }

  private:
    const ModbusOptions& options_;
    const Catalog& catalog_;
    const Module& module_;
    DebugSession& session_;
    const SampleHub& hub_;
    AuditRoom& audit_;
    std::optional<ModbusService> modbus_;
};

}  // namespace tavorin
