/*
 * Answers requests from the catalog, sample hub, debug session, log and audit trail, reached
 * through a ServiceView that is held by reference and must outlive the Api. The reading calls ask
 * these sources one after another, so one answer can join figures from slightly different moments.
 * The changing calls resolve the variable, note its old value, ask the session and only then write
 * the audit record, so a change the session refuses by throwing leaves none. Optional parts of the
 * view are tested before use, and the answer does without them when they are unset.
 */
#include "host/web/api.h"

#include <ctime>
#include <optional>
#include <set>
#include <vector>

#include "host/audit/audit.h"
#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/errors.h"
#include "host/log/log_reader.h"
#include "host/module/catalog.h"
#include "host/module/task_figures.h"
#include "host/util/iso_time.h"
#include "host/util/json_text.h"
#include "host/web/json_values.h"
#include "host/web/variable_query.h"

namespace tavorin {

using nlohmann::json;

namespace {

int64_t epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Gives a shared null value for an absent key, so callers test the type or value without asking
// first whether the key exists. Otherwise the reference points into `body` and lives only as long
// as it.
const json& member(const json& body, const char* name) {
    static const json none;
    const auto it = body.find(name);
    return it == body.end() ? none : *it;
}

const Variable& named(const Catalog& catalog, const json& body) {
    const json& name = member(body, "name");
    // An absent name arrives here as null and is refused with the same text as a number or an
    // object.
    if (!name.is_string()) throw BadInput("\"name\" must be the name of a variable");
    return catalog.resolve(name.get<std::string>());
}

// Tries each level by name and by number, so the name of level 2 and "2" give the same result. The
// match is exact: "02" is refused.
LogLevel parse_level(const std::string& text) {
    for (int i = 0; i < 4; ++i) {
        const auto level = static_cast<LogLevel>(i);
        if (text == level_name(level) || text == std::to_string(i)) return level;
    }
    throw BadInput("level " + text + " is none of critical, warning, info, debug (or 0..3)");
}

uint64_t parse_since(const std::string& text) {
    if (text.empty()) return 0;
    // The largest number of 19 digits is below 2^64 (about 1.8e19), so stoull cannot overflow. The
    // digit test also bars signs and spaces, which stoull would accept: "-1" would wrap to the
    // largest value.
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        throw BadInput("since " + text + " is not a message sequence number");
    return std::stoull(text);
}

}  // namespace

// Checks the text in one pass: syntax and repeated keys, then that the outermost value is an
// object. A syntax error is reported ahead of a repeated key.
json Api::parse_body(const std::string& body) {
    // Keys seen so far in each open object: a key given twice is refused rather than one of
    // its values silently winning.
    std::vector<std::set<std::string>> open;
    // Only the first repeated key is kept, and it is reported once parsing is over rather than
    // thrown from inside the parser.
    std::optional<std::string> duplicate;
    // One set per nesting level: {"a":{"x":1},"x":2} passes because the inner set is dropped at
    // its closing brace, while {"x":1,"x":2} fails on the second insert.
    const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) open.emplace_back();
        if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == json::parse_event_t::key && !open.empty() && !duplicate) {
            const std::string key = parsed.get<std::string>();
            if (!open.back().insert(key).second) duplicate = key;
        }
        // True keeps the value; false would drop it from the result.
        return true;
    };
    // The last argument turns exceptions off, so bad syntax comes back as a discarded value, which
    // the next line turns into BadInput.
    json j = json::parse(body, check, false);
    if (j.is_discarded()) throw BadInput("the request body is not valid JSON");
    if (duplicate)
        throw BadInput("duplicate key " + json_text(json(*duplicate)) + " in the request body");
    if (!j.is_object()) throw BadInput("the request body must be a JSON object");
    return j;
}

json Api::status(const ServerFigures& figures) const {
    const auto latest = s_.hub.latest();
    const auto stats = s_.session.stats();
    // Before the first sample, tick is null and sample_seq is 0. The period is divided as a
    // double, so 500000 ns reads 0.5 ms and not 0.
    json status = {
        {"running", !s_.hub.closed()},
        {"tick", latest ? json(latest->tick) : json(nullptr)},
        {"sample_seq", latest ? latest->seq : 0},
        {"identity", s_.identity},
        {"tick_period_ms", static_cast<double>(s_.tick_period_ns) / 1e6},
        {"samples_per_second", figures.samples_per_second},
        {"samples_received", stats.received},
        {"samples_lost", stats.lost},
        {"traced", s_.session.traced_count()},
        {"log_messages", s_.log.messages_read()},
        {"log_lost", s_.log.messages_lost()},
        {"clients", figures.stream_clients},
        {"max_clients", figures.max_clients},
        {"started", figures.started_ms},
    };
    // Each room becomes a top-level key, so a room must not share its name with a field above or
    // below: the later assignment would replace the earlier.
    if (s_.room_counters) {
        for (const auto& [room, counters] : s_.room_counters()) status[room] = counters;
    }
    if (s_.retain_state) status["retain"] = s_.retain_state();
    // There may be no source of figures, or a source with none to give yet; both leave out the two
    // keys. One reading feeds both, so cycle and tasks agree with each other.
    if (const auto f = s_.task_figures ? s_.task_figures() : std::nullopt) {
        status["cycle"] = cycle_json(*f);
        status["tasks"] = tasks_json(*f);
    }
    return status;
}

namespace {

// Appends one metric in the Prometheus text form: a HELP line, a TYPE line, then name and value.
// The name must be unique within the output and use only characters Prometheus allows.
void counter(std::string& out, const std::string& name, const std::string& help, uint64_t value,
             const char* type = "counter") {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
           std::to_string(value) + "\n";
}

}  // namespace

std::string Api::metrics(const ServerFigures& figures) const {
    std::string out;
    if (const auto f = s_.task_figures ? s_.task_figures() : std::nullopt)
        out += prometheus_text(*f);
    const auto stats = s_.session.stats();
    counter(out, "tavorin_samples_received_total", "Debug samples the service received.",
            stats.received);
    counter(out, "tavorin_samples_lost_total", "Debug samples the service missed.", stats.lost);
    counter(out, "tavorin_log_messages_total", "Module log messages read.", s_.log.messages_read());
    // A gauge, as the number of open streams also falls; a counter that drops is read as a
    // restart.
    counter(out, "tavorin_stream_clients", "Live streams open now.",
            static_cast<uint64_t>(figures.stream_clients), "gauge");
    if (s_.room_counters) {
        for (const auto& [room, counters] : s_.room_counters()) {
            for (const auto& [name, value] : counters) {
                // Among a room's figures only "clients" can fall. For a room "x" it becomes the
                // gauge tavorin_x_clients, while a figure "errors" becomes the counter
                // tavorin_x_errors_total.
                const bool gauge = name == "clients";
                counter(out, "tavorin_" + room + "_" + name + (gauge ? "" : "_total"),
                        "The " + room + " server's " + name + ".", value,
                        gauge ? "gauge" : "counter");
            }
        }
    }
    return out;
}

// Sample and states are each fetched once, before the loop, so all the entries of a page show the
// same tick.
json Api::variables(const VariableQuery& query) const {
    const auto latest = s_.hub.latest();
    const auto states = s_.session.states();
    const VariablePage page = select_variables(s_.catalog.variables(), query);
    json list = json::array();
    for (const Variable* entry : page.variables) {
        const Variable& v = *entry;
        const auto i = static_cast<std::size_t>(v.index);
        // An index past the end of the states gets a default state instead of a read out of
        // bounds.
        const DebugSession::VarState state =
            i < states.size() ? states[i] : DebugSession::VarState{};
        // Only a variable traced now has a value: one of an earlier sample would be stale.
        const Value* value = latest && state.traced ? latest->find(v.index) : nullptr;
        // "value" and "text" are present in each entry and stay null when there is no current
        // value; the keys added further down appear only where they apply.
        json e = {
            {"index", v.index},
            {"path", v.path},
            {"name", s_.catalog.short_name(v)},
            {"instance", instance_of(v.path)},
            {"member", member_of(v.path)},
            {"type", v.type_name},
            {"traced", state.traced},
            {"forced", state.forced},
            {"value", nullptr},
            {"text", nullptr},
        };
        if (!v.declared_type.empty()) e["declared_type"] = v.declared_type;
        if (!v.location.empty()) e["location"] = v.location;
        if (v.is_enum()) {
            json names = json::array();
            for (const EnumValue& ev : v.enum_values) names.push_back(ev.name);
            e["enum_values"] = std::move(names);
        }
        if (state.forced && state.forced_value)
            e["forced_value"] = format_value(v, *state.forced_value);
        if (value) {
            e["value"] = value_to_json(v, *value);
            e["text"] = format_value(v, *value);
        }
        list.push_back(std::move(e));
    }
    return {{"tick", latest ? json(latest->tick) : json(nullptr)},
            {"seq", latest ? latest->seq : 0},
            {"total", page.total},
            {"offset", query.offset},
            {"variables", std::move(list)}};
}

json Api::force(const json& body, const AuditOrigin& origin) const {
    const Variable& v = named(s_.catalog, body);
    if (!body.contains("value")) throw BadInput("\"value\" is missing");
    const Value value = value_from_json(v, body.at("value"));
    // Read before the force, because afterwards the former value can no longer be had here.
    // Without an audit trail it is not needed.
    const std::optional<Value> old = s_.audit ? s_.audit->current(v) : std::nullopt;
    s_.session.force(v.index, value);
    // Reached only when the session took the force; a throw above skips it.
    if (s_.audit) s_.audit->record(origin, AuditAction::force, v, old, check_value(v, value));
    return {{"forced", v.path}, {"value", format_value(v, value)}};
}

json Api::write(const json& body, const AuditOrigin& origin) const {
    const Variable& v = named(s_.catalog, body);
    if (!body.contains("value")) throw BadInput("\"value\" is missing");
    const std::optional<Value> old = s_.audit ? s_.audit->current(v) : std::nullopt;
    // Record and answer both use the value the session reports as stored, not the one the client
    // sent.
    const Value stored = s_.session.write(v.index, value_from_json(v, body.at("value")));
    if (s_.audit) s_.audit->record(origin, AuditAction::write, v, old, stored);
    return {{"written", v.path}, {"value", format_value(v, stored)}};
}

json Api::release(const json& body, const AuditOrigin& origin) const {
    // One record per variable released; the old value is the one it was forced to.
    const json& all = member(body, "all");
    // Only a JSON true releases everything, and then "name" is ignored; false, 1 or an absent key
    // goes on to the single release.
    if (all == true) {
        json released = json::array();
        // Each one stays traced while a stream or another reader subscribes to it.
        for (const auto& [index, value] : s_.session.release_all()) {
            const Variable& v = s_.catalog.at(index);
            if (s_.audit) s_.audit->record(origin, AuditAction::release, v, value, std::nullopt);
            released.push_back(v.path);
        }
        return {{"released", std::move(released)}};
    }
    if (!body.contains("name")) throw BadInput("give \"name\" or \"all\": true");
    const Variable& v = named(s_.catalog, body);
    // Taken before the release, which ends the force this value belongs to.
    const std::optional<Value> forced_to =
        s_.session.states()[static_cast<std::size_t>(v.index)].forced_value;
    // Releasing a variable that is not forced is no error, but nothing changed, so no record is
    // written.
    if (!s_.session.release(v.index))
        return {{"released", json::array()}, {"not_forced", json::array({v.path})}};
    if (s_.audit) s_.audit->record(origin, AuditAction::release, v, forced_to, std::nullopt);
    return {{"released", json::array({v.path})}};
}

json Api::log(const std::string& level, const std::string& since) const {
    const LogLevel max_level = level.empty() ? LogLevel::debug : parse_level(level);
    // Starts at the caller's own number, so an empty answer hands it back: since=41 with no
    // entries gives last_seq 41, and a polling client keeps its place.
    uint64_t last = parse_since(since);
    json entries = json::array();
    for (const LogEntry& e : s_.log.since(last, max_level)) {
        entries.push_back({{"seq", e.seq},
                           {"level", level_name(e.level)},
                           {"tick", e.tick},
                           {"wall", iso_time(e.wall)},
                           {"wall_ms", epoch_ms(e.wall)},
                           {"text", e.text},
                           {"lost", e.lost_notice}});
        // The maximum keeps the number from falling below what the client already had.
        last = std::max(last, e.seq);
    }
    return {{"entries", std::move(entries)}, {"last_seq", last}};
}

json Api::audit(const std::string& since) const {
    // The same limits as in parse_since, for the same reasons, with a text that names the audit
    // trail.
    if (!since.empty() &&
        (since.size() > 19 || since.find_first_not_of("0123456789") != std::string::npos))
        throw BadInput("since " + since + " is not an audit sequence number");
    // Numbers start at 1: since=N gives N and later, and "next" is the one to ask next, so a
    // client that passes it back never misses nor repeats a record.
    const uint64_t from = since.empty() ? 0 : std::stoull(since);
    uint64_t next = std::max<uint64_t>(from, 1);
    json records = json::array();
    if (s_.audit) {
        // The trail is asked for records after a number, so since=5 asks after 4; if 5 and 6 come
        // back, next is 7. Zero is passed as it is, since 0 - 1 would wrap in an unsigned type.
        for (const AuditRecord& r : s_.audit->since(from == 0 ? 0 : from - 1, 1000)) {
            records.push_back(to_json(r));
            next = r.seq + 1;
        }
        // An empty trail whose last number is 0 gives 1. A client ahead of the trail keeps its
        // number: since=20 with a last number of 8 stays 20.
        if (records.empty()) next = std::max(next, s_.audit->last_seq() + 1);
    }
    return {{"records", std::move(records)}, {"next", next}};
}

}  // namespace tavorin
