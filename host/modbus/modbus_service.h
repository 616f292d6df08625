// host/modbus/modbus_service.h
// The Modbus server as the run command assembles it. Without --modbus every member does
// nothing. Main thread only, except stats().
#pragma once
#include <memory>
#include <string>

#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/modbus/modbus_map.h"
#include "host/modbus/modbus_options.h"
#include "host/modbus/modbus_server.h"
#include "host/modbus/module_image.h"
#include "host/module/catalog.h"
#include "host/module/module.h"

namespace tavorin {

class ModbusService {
  public:
    // Before startPLC: reads the map (program_map.h: BadInput naming the file, line and reason,
    // or that the program has none), checks that
    // every writable variable's cell takes an atomic store, and binds the port
    // (RuntimeFailure when it cannot), so that no such fault starts the PLC.
    ModbusService(const ModbusOptions& options, const Catalog& catalog, const Module& module);
    ~ModbusService();

    // Before startPLC: subscribes to the mapped variables, so that they are traced from the
    // first cycle on and the start changes no registration.
    void subscribe(DebugSession& session);
    // After startPLC returned 0 and the session's reader started: keeps the mapped variables
    // traced (subscribing now if not yet), waits (at most two seconds) for a sample that holds them
    // all, then serves. `audit` (may be null) records the writes that change a value.
    void start(DebugSession& session, const SampleHub& hub, Audit* audit = nullptr);
    // Before the session stops and before stopPLC: no write reaches the last cycle. The mapped
    // variables stay subscribed to the end, so that the last cycles change no registration.
    void stop();

    bool enabled() const { return server_ != nullptr; }
    ModbusStats stats() const;  // any thread; zeros when off
    // For the banner: "127.0.0.1:5020, 11 variables from located variables, clients from
    // loopback".
    std::string describe() const;
    // As bound: "127.0.0.1:5020"; empty when off.
    std::string endpoint() const { return server_ ? server_->address() : std::string(); }
    // For the stop summary: "Modbus requests 120, exceptions 2, refused connections 1".
    std::string summary() const;

  private:
    ModbusOptions options_;
    std::unique_ptr<ModbusMap> map_;
    std::string origin_;  // where the map came from, for the banner
    std::unique_ptr<ModuleImage> image_;
    std::unique_ptr<ModbusServer> server_;
    DebugSession::Subscription subscription_;
};

}  // namespace tavorin
