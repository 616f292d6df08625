// host/audit/audit_record.h
// One entry of the audit trail and its JSON line, as audit.log keeps it and /api/audit sends
// it: {"seq", "time" (ISO 8601 UTC, ms), "source", "client", "unit", "action", "variable",
// "old", "new", "count"}; absent facts are null. Pure functions: any thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavorin {

enum class AuditSource { cli, web, ctl, modbus };
enum class AuditAction { force, release, write, modbus_write, login, login_failed };

const char* source_name(AuditSource s);  // "cli", "web", "ctl", "modbus"
const char* action_name(AuditAction a);  // "force", ..., "modbus-write", "login-failed"

// Who made a change: the command line, or a client by its address ("127.0.0.1:50312") and,
// for Modbus, the unit id its request named.
struct AuditOrigin {
    AuditSource source = AuditSource::cli;
    std::string client;  // empty for the command line
    std::optional<int> unit;
};

struct AuditRecord {
    uint64_t seq = 0;
    std::chrono::system_clock::time_point time;
    AuditOrigin origin;
    AuditAction action = AuditAction::force;
    std::string variable;                  // full path; empty for a login
    std::optional<std::string> old_value;  // IEC text
    std::optional<std::string> new_value;
    uint64_t count = 1;  // changes folded into this record
};

nlohmann::json to_json(const AuditRecord& r);
// A line of audit.log; nullopt for a line that is not a record (a torn last line).
std::optional<AuditRecord> record_from_json(const nlohmann::json& j);
// The log line: "audit 12: web 127.0.0.1:50312 force RES0.INSTANCE0.LEVEL_IN 0 -> 95".
std::string log_text(const AuditRecord& r);

}  // namespace tavorin
