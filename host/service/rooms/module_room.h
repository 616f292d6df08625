// host/service/rooms/module_room.h
// The module: its identity in PLC_ID while it runs, its run mode, startPLC and stopPLC (with
// what it prints on a failed start), the banner's description of what runs, and the cycles
// run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/module/catalog.h"
#include "host/module/module.h"
#include "host/program/module_choice.h"
#include "host/service/rooms/room.h"
#include "host/service/rooms/room_list.h"
#include "host/service/run_mode.h"
#include "host/service/standard_streams.h"

namespace tavorin {

class ModuleRoom : public Room, public Plc {
  public:
    ModuleRoom(const Module& module, const ResolvedModule& resolved, const Catalog& catalog,
               std::string identity, const RunMode& run_mode, StandardStreams& streams);
    ~ModuleRoom() override;

    const char* name() const override { return "module"; }
    void bind() override;
    void plc_failed() override;
    void banner(Banner& banner) const override;
    int join() override;
    void summary(Summary& summary) const override;

    int start_plc(std::string& said) override;
    void stop_plc() override;

  private:
    const Module& module_;
    const ResolvedModule& resolved_;
    const Catalog& catalog_;
    const std::string identity_;
    const RunMode& run_mode_;
    StandardStreams& streams_;
    std::vector<char> plc_id_;  // PLC_ID points here while the module runs
    uint32_t first_tick_ = 0;
    bool stopped_ = true;
};

}  // namespace tavorin
