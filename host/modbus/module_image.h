// host/modbus/module_image.h
// The process image of the running PLC: reads come from the sample hub's latest sample, writes
// go into the variables' cells, as an input card's would.
#pragma once
#include <vector>

#include "host/audit/audit.h"
#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/modbus/process_image.h"
#include "host/module/catalog.h"
#include "host/module/module.h"

namespace tavorin {

class ModuleImage : public ProcessImage {
  public:
    // Takes the cell of every variable from the module's own table (__for_each_variable_do)
    // and checks it against the catalogue; throws RuntimeFailure if they disagree. Needs only
    // the loaded module, so it runs before startPLC.
    ModuleImage(const Module& module, const Catalog& catalog);
    // Once the PLC runs: where reads and the force check come from. Before any other member.
    // `audit` (may be null) records each write that changes a value, with the client of the
    // request being answered (write_origin.h).
    void attach(DebugSession& session, const SampleHub& hub, Audit* audit = nullptr);

    // Throws RuntimeFailure when the variable's cell cannot take an atomic store of its width.
    void check_writable(const Variable& v) const;

    std::shared_ptr<const CycleValues> latest() const override;
    bool forced(const Variable& v) const override;
    // A relaxed atomic store of the value's own width at the address UnpackVar gives (a TIME
    // field by field, as the module itself accesses it: its alignment is 4), never a force.
    // The debug session keeps forces out while it stores.
    WriteResult write(const Variable& v, const Value& value) override;

  private:
    void* cell_of(const Variable& v, bool& forced_now) const;

    const Module& module_;
    DebugSession* session_ = nullptr;
    const SampleHub* hub_ = nullptr;
    Audit* audit_ = nullptr;
    std::vector<const void*> descriptors_;  // by catalog index
};

}  // namespace tavorin
