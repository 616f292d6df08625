/*
 * Converts audit records to JSON and back, and to the text of a log line. to_json() and
 * record_from_json() mirror each other through two name tables indexed by the enum values. Reading
 * back is strict about number, time, source and action, without which a line is refused, and
 * lenient about the rest, which falls back to empty, absent or a count of 1.
 */
#include "host/audit/audit_record.h"

#include <ctime>

#include "host/util/iso_time.h"

namespace tavorin {

using nlohmann::json;

namespace {

// The order must follow AuditSource, since the enum value is the index: modbus is 3 and finds
// "modbus". Stored lines hold these names, so renaming one makes older lines unreadable.
const char* const kSources[] = {"cli", "web", "ctl", "modbus"};
// Same rule for AuditAction: modbus_write is 3 and finds "modbus-write".
const char* const kActions[] = {"force",        "release", "write",
                                "modbus-write", "login",   "login-failed"};

// The inverse of the tables: the position of the matching name, cast to the enum. N comes from the
// array, so the loop follows a table that grows.
template <class E, std::size_t N>
std::optional<E> by_name(const char* const (&names)[N], const json& j) {
    if (!j.is_string()) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
        if (j.get<std::string>() == names[i]) return static_cast<E>(i);
    return std::nullopt;
}

json text_or_null(const std::optional<std::string>& s) {
    return s ? json(*s) : json(nullptr);
}

// A value of another type counts as absent, just like null.
std::optional<std::string> optional_text(const json& j) {
    if (j.is_string()) return j.get<std::string>();
    return std::nullopt;
}

// "2026-12-26T04:01:02.345Z" back to a time point; nullopt when it is not of that form.
std::optional<std::chrono::system_clock::time_point> parse_iso(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm() reads the fields as UTC; mktime() would shift them by the local zone.
    const std::time_t secs = timegm(&tm);
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs) +
                                                 std::chrono::milliseconds(ms));
}

}  // namespace

const char* source_name(AuditSource s) {
    return kSources[static_cast<int>(s)];
}

const char* action_name(AuditAction a) {
    return kActions[static_cast<int>(a)];
}

json to_json(const AuditRecord& r) {
    return {{"seq", r.seq},
            {"time", iso_time(r.time)},
            {"source", source_name(r.origin.source)},
            {"client", r.origin.client.empty() ? json(nullptr) : json(r.origin.client)},
            {"unit", r.origin.unit ? json(*r.origin.unit) : json(nullptr)},
            {"action", action_name(r.action)},
            {"variable", r.variable.empty() ? json(nullptr) : json(r.variable)},
            {"old", text_or_null(r.old_value)},
            {"new", text_or_null(r.new_value)},
            {"count", r.count}};
}

std::optional<AuditRecord> record_from_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto seq = j.find("seq");
    const auto time = j.find("time");
    // A negative or fractional number is refused here, which keeps the get<uint64_t>() below
    // exact.
    if (seq == j.end() || !seq->is_number_unsigned() || time == j.end() || !time->is_string())
        return std::nullopt;
    const auto when = parse_iso(time->get<std::string>());
    // A missing key yields a null default, which by_name() turns into nullopt like an unknown
    // name.
    const auto source = by_name<AuditSource>(kSources, j.value("source", json()));
    const auto action = by_name<AuditAction>(kActions, j.value("action", json()));
    if (!when || !source || !action) return std::nullopt;
    AuditRecord r;
    r.seq = seq->get<uint64_t>();
    r.time = *when;
    r.origin.source = *source;
    r.origin.client = optional_text(j.value("client", json())).value_or("");
    const json unit = j.value("unit", json());
    if (unit.is_number_integer()) r.origin.unit = unit.get<int>();
    r.action = *action;
    r.variable = optional_text(j.value("variable", json())).value_or("");
    r.old_value = optional_text(j.value("old", json()));
    r.new_value = optional_text(j.value("new", json()));
    const json count = j.value("count", json());
    // A line without a usable count stands for a single change.
    r.count = count.is_number_unsigned() ? count.get<uint64_t>() : 1;
    return r;
}

std::string log_text(const AuditRecord& r) {
    std::string text = "audit " + std::to_string(r.seq) + ": " + source_name(r.origin.source);
    if (!r.origin.client.empty()) text += " " + r.origin.client;
    if (r.origin.unit) text += " unit " + std::to_string(*r.origin.unit);
    text += std::string(" ") + action_name(r.action);
    if (!r.variable.empty()) text += " " + r.variable;
    // A missing side shows as "-": releasing a variable forced to 95 reads "95 -> -". A login has
    // neither value and gets no arrow.
    if (r.old_value || r.new_value)
        text += " " + r.old_value.value_or("-") + " -> " + r.new_value.value_or("-");
    if (r.count > 1) text += " (" + std::to_string(r.count) + " changes)";
    return text;
}

}  // namespace tavorin
