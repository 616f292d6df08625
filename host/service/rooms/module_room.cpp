/*
 * Hands the PLC its identity string, starts and stops it, and reports what runs. The identity
 * buffer belongs to the room while the module holds a bare pointer to it, so the pointer is set in
 * bind and cleared again on a failed start, at join and on destruction. The tick read in bind is
 * the baseline for the cycle count in the summary.
 */
#include "host/service/rooms/module_room.h"

#include <cstdio>

#include "host/module/variable_flags.h"

namespace tavorin {

namespace {

// %g drops trailing zeros: 20000000 ns gives "20 ms", 1500000 ns gives "1.5 ms".
std::string milliseconds_text(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%g ms", static_cast<double>(ns) / 1e6);
    return text;
}

std::string retained_text(const Module& module, const Catalog& catalog) {
    const std::vector<uint8_t> flags = variable_flags(module);
    std::string names;
    std::size_t count = 0;
    for (std::size_t i = 0; i < flags.size() && i < catalog.variables().size(); ++i) {
        if (!(flags[i] & kFlagRetained)) continue;
        ++count;
        // Counting goes on past the eighth name: ten retained variables give eight names, then ",
        // ... (10 in all)".
        if (count <= 8) names += (names.empty() ? "" : ", ") + catalog.variables()[i].name;
    }
    if (count == 0) return "none";
    if (count > 8) names += ", ... (" + std::to_string(count) + " in all)";
    return names;
}

}  // namespace

ModuleRoom::ModuleRoom(const Module& module, const ResolvedModule& resolved, const Catalog& catalog,
                       std::string identity, const RunMode& run_mode, StandardStreams& streams)
    : module_(module),
      resolved_(resolved),
      catalog_(catalog),
      identity_(std::move(identity)),
      run_mode_(run_mode),
      streams_(streams) {}

ModuleRoom::~ModuleRoom() {
    // An empty buffer means bind never ran, so PLC_ID was not set here and is left alone.
    if (!plc_id_.empty()) *module_.lifecycle().PLC_ID = nullptr;
}

void ModuleRoom::bind() {
    plc_id_.assign(identity_.begin(), identity_.end());
    // The module gets only a char pointer, so the text needs its terminator.
    plc_id_.push_back('\0');
    *module_.lifecycle().PLC_ID = plc_id_.data();
    first_tick_ = module_.tick();
    run_mode_.before_start();  // only tells the module; starts nothing
}

int ModuleRoom::start_plc(std::string& said) {
    streams_.begin_capture();
    const int started = module_.lifecycle().startPLC(0, 0);
    said = streams_.end_capture();
    // Set even when startPLC failed, because RoomList then calls stop_plc to release what the
    // start created.
    stopped_ = false;
    return started;
}

void ModuleRoom::stop_plc() {
    if (stopped_) return;
    stopped_ = true;
    module_.lifecycle()
        .stopPLC();  // its last cycle saves the retain file when anything is retained
}

void ModuleRoom::plc_failed() {
    *module_.lifecycle().PLC_ID = nullptr;
}

void ModuleRoom::banner(Banner& banner) const {
    banner.add("module", resolved_.library().string());
    if (resolved_.is_program()) banner.add("program", resolved_.describe());
    if (run_mode_.active()) banner.add("run mode", run_mode_.describe());
    banner.add("identity", identity_);
    banner.add("tick period", milliseconds_text(module_.tick_period_ns()));
    banner.add("state directory", resolved_.state_dir().string());
    banner.add("retained variables", retained_text(module_, catalog_));
}

int ModuleRoom::join() {
    *module_.lifecycle().PLC_ID = nullptr;
    return 0;
}

void ModuleRoom::summary(Summary& summary) const {
    // Unsigned 32-bit difference, right across one wrap of the tick: from 4294967290 to 5 is 11
    // cycles.
    summary.add("cycles run " +
                std::to_string(static_cast<uint32_t>(module_.tick() - first_tick_)));
}

}  // namespace tavorin
