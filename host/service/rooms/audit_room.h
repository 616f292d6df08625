// host/service/rooms/audit_room.h
// The audit trail: every change an operator, a Modbus client or the command line makes, in
// the state directory's audit file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/audit/audit.h"
#include "host/debug/debug_session.h"
#include "host/log/log_reader.h"
#include "host/service/rooms/room.h"

namespace tavorin {

class AuditRoom : public Room {
  public:
    // `session` (may be null): old values come from its one-sample read, so that a change of
    // a variable nobody traces still records what it was.
    AuditRoom(const AuditOptions& options, const Catalog& catalog, const SampleHub& hub,
              LogReader& log, std::filesystem::path state_dir, DebugSession* session = nullptr)
        : options_(options),
          catalog_(catalog),
          hub_(hub),
          log_(log),
          state_dir_(std::move(state_dir)),
          session_(session) {}

    const char* name() const override { return "audit"; }
    // Opened before the start, so that a symbolic link in its place is refused first.
    void bind() override {
        audit_.emplace(catalog_, &hub_,
                       std::make_unique<AuditFile>(state_dir_, options_.max_bytes, 10000),
                       [this](const std::string& text) { log_.note(LogLevel::info, text); });
        if (DebugSession* session = session_) {
            audit_->read_with([session](const Variable& v) {
                return session->read_now(v.index, std::chrono::seconds(1));
            });
        }
    }
    void stop() override { audit_->stop(); }  // what is still folded is written

    Audit& audit() { return *audit_; }

  private:
    const AuditOptions& options_;
    const Catalog& catalog_;
    const SampleHub& hub_;
    LogReader& log_;
    const std::filesystem::path state_dir_;
    DebugSession* const session_;
    std::optional<Audit> audit_;
};

}  // namespace tavorin
