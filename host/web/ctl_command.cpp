/*
 * Turns the ctl, token and login-url subcommands into requests to a running service, or work on
 * its state directory, and prints the results. In each class add() binds options to members,
 * parsed() tells whether the command line chose the command, and execute() acts on the parsed
 * values, so the calls come in that order. Each ctl action builds its own ApiClient. The return
 * value is 0 throughout: a failure leaves as an exception. The helpers at the top turn JSON values
 * into text and share one convention, that null shows as a dash.
 */
#include "host/web/ctl_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <thread>

#include "host/errors.h"
#include "host/module/installation.h"
#include "host/web/secrets.h"

namespace tavorin {

using nlohmann::json;

namespace {

// Strings come out without their JSON quotes and booleans in the IEC spelling; numbers, arrays and
// objects keep their JSON form.
std::string text_of(const json& j) {
    if (j.is_null()) return "-";
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>() ? "TRUE" : "FALSE";
    return j.dump();
}

// Percent-encodes a query value byte by byte: "T#1 s" becomes "T%231%20s". The comma stays as it
// is because watch() joins variable names with it.
std::string query_escape(const std::string& s) {
    std::string out;
    // The bytes must be unsigned: std::isalnum is undefined for negative values, which a plain
    // char gives for UTF-8 bytes where char is signed.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == ',') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Only floating-point values are rounded to `decimals`: 12.3456 with 3 gives "12.346", while the
// integer 12 stays "12". What is not a number falls back to text_of(), so a missing figure passed
// as null prints a dash.
std::string number_text(const json& j, int decimals) {
    if (!j.is_number()) return text_of(j);
    if (j.is_number_integer()) return j.dump();
    char out[48];
    std::snprintf(out, sizeof out, "%.*f", decimals, j.get<double>());
    return out;
}

// At most three decimals, trailing zeros dropped: "20", "0.5".
std::string short_number(const json& j) {
    std::string text = number_text(j, 3);
    // Zeros may be dropped only after a decimal point. The integer 100 returns here and keeps its
    // zeros; the float 20.0 arrives as "20.000" and ends as "20" once its point is removed too.
    if (!j.is_number_float() || text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Pads the label to 12 characters so that the values line up in one column.
std::string line(const char* label, const std::string& value) {
    char head[24];
    std::snprintf(head, sizeof head, "%-12s", label);
    return head + value + "\n";
}

// "last 0.012  min 0.010  max 0.090  mean 0.013 ms" from the figures present.
std::string figures(const json& j, std::initializer_list<std::pair<const char*, const char*>> keys,
                    const char* unit) {
    std::string out;
    for (const auto& [key, label] : keys) {
        // A figure the service did not send is left out with its label, rather than shown as zero.
        if (!j.contains(key)) continue;
        out += (out.empty() ? "" : "  ") + std::string(label) + " " + number_text(j.at(key), 3);
    }
    // Without any figure the result is empty, not a lone unit, so that the caller can drop the
    // whole line.
    return out.empty() ? out : out + " " + unit;
}

// Lists an object's members as "name value" pairs in the order of iteration, which for this JSON
// type is sorted by key.
std::string counters_text(const json& j) {
    std::string out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out += (out.empty() ? "" : ", ") + it.key() + " " + text_of(it.value());
    return out;
}

}  // namespace

// Tolerates fields that are absent from the answer: some lines are left out, others show a dash or
// a word such as "off". Nothing is requested here, so a saved or made-up answer can be rendered as
// well.
std::string status_table(const json& s, const std::string& url) {
    std::string out = line("service", url);
    out += line("state", s.value("running", false) ? "running" : "stopped");
    // The default of value() is a null, which text_of() prints as a dash.
    out += line("tick", text_of(s.value("tick", json())));
    if (s.contains("tick_period_ms"))
        out += line("period", short_number(s.at("tick_period_ms")) + " ms");
    if (s.contains("identity")) out += line("identity", text_of(s.at("identity")));
    if (s.contains("cycle") && s.at("cycle").is_object()) {
        const json& cy = s.at("cycle");
        static constexpr std::pair<const char*, const char*> kTimes[] = {
            {"last_us", "last"},
            {"min_us", "min"},
            {"max_us", "max"},
            {"mean_us", "mean"},
            {"mean_1s_us", "mean 1 s"}};
        // Collected apart from the count so that the separator appears only when both exist: a
        // count of 12 and last_us of 3.5 give "12 cycles; last 3.500 us".
        std::string times;
        for (const auto& [key, label] : kTimes) {
            if (!cy.contains(key)) continue;
            times +=
                (times.empty() ? "" : "  ") + std::string(label) + " " + number_text(cy.at(key), 3);
        }
        std::string head = cy.contains("count") ? number_text(cy.at("count"), 0) + " cycles" : "";
        if (!times.empty()) head += (head.empty() ? "" : "; ") + times + " us";
        out += line("cycle", head);
        std::string late = figures(cy, {{"late_last_us", "last"}, {"late_max_us", "max"}}, "us");
        if (!late.empty()) out += line("late start", late);
        if (cy.contains("overruns")) out += line("overruns", number_text(cy.at("overruns"), 0));
    }
    // An empty task list prints no heading either.
    if (s.contains("tasks") && s.at("tasks").is_array() && !s.at("tasks").empty()) {
        char head[160];
        // The widths here must equal those of the row format below, or the columns shift against
        // their titles.
        std::snprintf(head, sizeof head, "  %-12s %-8s %9s %4s %10s %10s %10s %10s %10s %8s\n",
                      "task", "resource", "interval", "prio", "runs", "last_us", "min_us", "max_us",
                      "mean_us", "overruns");
        out += line("tasks", "") + head;
        for (const json& t : s.at("tasks")) {
            char row[256];
            const std::string interval =
                t.contains("interval_ms") ? short_number(t.at("interval_ms")) + " ms" : "-";
            // Each absent field becomes a null and prints as a dash, which keeps the later columns
            // in place.
            std::snprintf(row, sizeof row, "  %-12s %-8s %9s %4s %10s %10s %10s %10s %10s %8s\n",
                          text_of(t.value("name", json())).c_str(),
                          text_of(t.value("resource", json())).c_str(), interval.c_str(),
                          number_text(t.value("priority", json()), 0).c_str(),
                          number_text(t.value("runs", json()), 0).c_str(),
                          number_text(t.value("last_us", json()), 3).c_str(),
                          number_text(t.value("min_us", json()), 3).c_str(),
                          number_text(t.value("max_us", json()), 3).c_str(),
                          number_text(t.value("mean_us", json()), 3).c_str(),
                          number_text(t.value("overruns", json()), 0).c_str());
            out += row;
        }
    }
    // These counters have no test for presence: a missing one shows as "- received" or "- lost".
    std::string samples = number_text(s.value("samples_received", json()), 0) + " received, " +
                          number_text(s.value("samples_lost", json()), 0) + " lost";
    if (s.contains("samples_per_second"))
        samples += ", " + number_text(s.at("samples_per_second"), 1) + " per second";
    out += line("samples", samples);
    out += line("clients", number_text(s.value("clients", json()), 0) + " of " +
                               number_text(s.value("max_clients", json()), 0) + " streams");
    out += line("log", number_text(s.value("log_messages", json()), 0) + " messages, " +
                           number_text(s.value("log_lost", json()), 0) + " lost");
    out += line("modbus", s.contains("modbus") && s.at("modbus").is_object()
                              ? counters_text(s.at("modbus"))
                              : "off");
    if (s.contains("retain") && s.at("retain").is_object()) {
        const json& r = s.at("retain");
        std::string text = "last good save " + text_of(r.value("last_good_save", json())) + ", " +
                           number_text(r.value("failures", json()), 0) + " failures";
        // The key may be present with a null value, which means there is no error to show.
        if (r.contains("last_error") && !r.at("last_error").is_null())
            text += ", last error: " + text_of(r.at("last_error"));
        out += line("retain", text);
    }
    return out;
}

// The parser keeps references to the members bound here and writes to them while parsing, so this
// object must stay at the same address and outlive the parse.
void CtlCommand::add(CLI::App& app) {
    ctl_ = app.add_subcommand("ctl", "Talk to a running service's web debugger API");
    // Exactly one action must follow ctl; execute() depends on it.
    ctl_->require_subcommand(1);
    // Set before the option is added, because capture_default_str() takes the member's value at
    // that moment for the help text.
    client_.state_dir = default_service_state_dir();
    ctl_->add_option("--url", client_.url,
                     "The service's URL (default: the one running on --state-dir)");
    ctl_->add_option("--state-dir", client_.state_dir,
                     "State directory of the service on this machine (its session secret)")
        ->capture_default_str();
    ctl_->add_option("--token-file", client_.token_file,
                     "Log in with the access token in this file (a service off loopback)")
        ->check(CLI::ExistingFile);
    ctl_->add_option("--ca-cert", client_.ca_cert, "Trust this certificate for https")
        ->check(CLI::ExistingFile);

    status_ = ctl_->add_subcommand(
        "status", "Running state, tick, period, cycle times, samples, clients, Modbus, retain");
    status_->add_flag("--json", status_json_, "Print the service's answer as JSON");
    vars_ = ctl_->add_subcommand("vars", "Every variable with its value and forced state");
    force_ = ctl_->add_subcommand("force", "Force a variable: NAME=VALUE (IEC text)");
    force_->add_option("assignment", assignment, "NAME=VALUE, e.g. LEVEL_IN=95, TOF2.PT=T#200ms")
        ->required();
    write_ = ctl_->add_subcommand(
        "write",
        "Write a value once: NAME=VALUE (IEC text); the program's next assignment replaces it. "
        "Never forces");
    write_->add_option("assignment", assignment, "NAME=VALUE, e.g. SPARE_1=42")->required();
    release_ = ctl_->add_subcommand("release", "Release a forced variable, or --all");
    auto* name = release_->add_option("name", release_name, "Variable to release");
    auto* all = release_->add_flag("--all", release_all, "Release every forced variable");
    // The parser refuses NAME together with --all, and the callback below refuses neither of them,
    // so release() has exactly one to act on.
    name->excludes(all);
    release_->callback([this] {
        // An empty NAME counts as no name.
        if (release_name.empty() && !release_all)
            throw CLI::ValidationError("release", "give NAME or --all");
    });
    watch_ = ctl_->add_subcommand("watch", "Print the values of variables as they change");
    watch_->add_option("names", watch_names, "Variables to watch")->required();
    watch_->add_option("--count", watch_count, "Stop after this many lines (0: never)")
        ->check(CLI::NonNegativeNumber);
    log_ = ctl_->add_subcommand("log", "Print the PLC's log messages");
    log_->add_option("--level", log_level, "Most verbose level: critical, warning, info, debug");
    log_->add_flag("--follow", log_follow, "Keep printing new messages");
    audit_ = ctl_->add_subcommand("audit", "Print the audit trail: who changed what, and when");
    audit_->add_option("--since", audit_since, "Records numbered N and later (default: all kept)");
    audit_->add_flag("--follow", audit_follow, "Keep printing new records");
}

// The pointer is null until add() has run; asking earlier gives false.
bool CtlCommand::parsed() const {
    return ctl_ && ctl_->parsed();
}

// Goes by elimination: log is what remains when no other subcommand was parsed. A new subcommand
// needs its own test above that last return, or it would run as log.
int CtlCommand::execute() {
    if (status_->parsed()) return status();
    if (vars_->parsed()) return vars();
    if (force_->parsed()) return force();
    if (write_->parsed()) return write();
    if (release_->parsed()) return release();
    if (watch_->parsed()) return watch();
    if (audit_->parsed()) return audit();
    return log();
}

int CtlCommand::status() {
    ApiClient c(client_);
    const json s = c.get("/api/status");
    // The raw answer is printed whole, including fields the table does not show.
    if (status_json_) {
        std::printf("%s\n", s.dump(2).c_str());
        return 0;
    }
    std::fputs(status_table(s, c.url()).c_str(), stdout);
    return 0;
}

int CtlCommand::vars() {
    ApiClient c(client_);
    const json v = c.get("/api/variables");
    // Only traced variables have a value in the list: the others come from one sample of a
    // stream of them all, which traces them for as long as it is open.
    std::map<std::string, json> sampled;
    bool untraced = false;
    // An entry without "traced" counts as traced, so it does not cause the stream to be opened by
    // itself.
    for (const json& e : v.at("variables")) untraced = untraced || !e.value("traced", true);
    if (untraced) {
        // The first sample is enough: returning false after it ends the stream, and events before
        // it are passed over. If the stream ends without a sample, the map stays empty and
        // untraced variables show a dash.
        c.stream("/api/stream?format=iec", [&](const std::string& event, const json& data) {
            if (event == "end") return false;
            if (event != "sample") return true;
            for (const auto& [path, value] : data.at("values").items()) sampled[path] = value;
            return false;
        });
    }
    std::printf("%-5s %-32s %-5s %-14s %s\n", "index", "path", "type", "value", "forced");
    for (const json& e : v.at("variables")) {
        const std::string path = e.at("path").get<std::string>();
        const auto it = sampled.find(path);
        // The list's own text wins; the sampled value only fills in for a null.
        const json& text =
            e.at("text").is_null() && it != sampled.end() ? it->second : e.at("text");
        // The declared type is preferred, with the plain type as fallback. The last column stays
        // blank for a variable that is not forced, so a dash there means forced without a known
        // value.
        std::printf(
            "%-5d %-32s %-5s %-14s %s\n", e.at("index").get<int>(), path.c_str(),
            e.value("declared_type", e.at("type").get<std::string>()).c_str(),
            text_of(text).c_str(),
            e.at("forced").get<bool>() ? text_of(e.value("forced_value", json())).c_str() : "");
    }
    return 0;
}

json CtlCommand::assignment_body(const char* command) const {
    // Splits at the first equals sign: "TOF2.PT=T#200ms" gives the name TOF2.PT and the value
    // T#200ms, and any later equals sign belongs to the value. An empty name is refused here,
    // while an empty value is sent on for the service to judge.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw BadInput(std::string(command) + " " + assignment + ": expected NAME=VALUE");
    return {{"name", assignment.substr(0, eq)}, {"value", assignment.substr(eq + 1)}};
}

// Shared by force and write, whose answers differ in the field that names the variable: done_key
// picks it. The value printed is the one in the answer, not the text typed, as in "SPARE_1 set to
// 42 once".
int CtlCommand::assign(const char* command, const char* done_key, const char* done,
                       const char* after) {
    // Checked before the client is built, so a malformed assignment is reported without needing a
    // running service.
    const json body = assignment_body(command);
    ApiClient c(client_);
    const json r = c.post(std::string("/api/") + command, body);
    std::printf("%s %s %s%s\n", r.at(done_key).get<std::string>().c_str(), done,
                r.at("value").get<std::string>().c_str(), after);
    return 0;
}

int CtlCommand::force() {
    return assign("force", "forced", "forced to", "");
}

int CtlCommand::write() {
    return assign("write", "written", "set to", " once");
}

int CtlCommand::release() {
    ApiClient c(client_);
    const json r =
        c.post("/api/release", release_all ? json{{"all", true}} : json{{"name", release_name}});
    // What was released is printed before the check below can throw, so the output still tells
    // what changed.
    for (const json& p : r.at("released"))
        std::printf("%s released\n", p.get<std::string>().c_str());
    // Releasing what was not forced is most likely a slip (another variable was meant): it
    // changes nothing and says so with the status of a refused request.
    if (r.contains("not_forced") && !r.at("not_forced").empty())
        throw BadInput(r.at("not_forced").at(0).get<std::string>() +
                       " is not forced: nothing to release");
    // Reached with --all when no variable was forced; that is a success, unlike naming a variable
    // that is not forced.
    if (release_all && r.at("released").empty()) std::printf("nothing was forced\n");
    return 0;
}

int CtlCommand::watch() {
    ApiClient c(client_);
    // Samples are keyed by path, but the output shows the shorter name, so the variable list is
    // fetched once to map one to the other.
    std::map<std::string, std::string> short_names;
    const json variables = c.get("/api/variables");
    for (const json& e : variables.at("variables"))
        short_names[e.at("path").get<std::string>()] = e.at("name").get<std::string>();
    // The names go into a single query parameter, separated by commas: LEVEL_IN and SPARE_1 become
    // "LEVEL_IN,SPARE_1".
    std::string names;
    for (const auto& n : watch_names) names += (names.empty() ? "" : ",") + n;
    std::vector<std::string> order;  // the stream's own order: the variables' table order
    std::string last;
    int lines = 0;
    c.stream("/api/stream?format=iec&vars=" + query_escape(names),
             [&](const std::string& event, const json& data) {
                 if (event == "end") return false;
                 // This event sets the columns and then leaves through the next test, as it is not
                 // a sample. Until it arrives `order` is empty, so a sample would build an empty
                 // line, equal to the initial `last`, and print nothing.
                 if (event == "hello") order = data.at("vars").get<std::vector<std::string>>();
                 if (event != "sample") return true;
                 const json& values = data.at("values");
                 std::string line;
                 for (const std::string& path : order)
                     line += " " + short_names[path] + "=" + text_of(values.value(path, json()));
                 // Compared without the tick, which differs between samples and would make each
                 // line look new. A skipped sample does not count towards --count.
                 if (line == last) return true;
                 last = line;
                 std::printf("%u%s\n", data.at("tick").get<unsigned>(), line.c_str());
                 // Into a pipe or file, stdout is normally buffered in blocks; the flush lets a
                 // reader see each change at once.
                 std::fflush(stdout);
                 // With --count 2 the first line gives 1 < 2 and goes on, the second gives 2 < 2
                 // and stops. With 0 the counter is not even advanced.
                 return watch_count == 0 || ++lines < watch_count;
             });
    return 0;
}

// One request prints what is there; with --follow the loop polls until a request throws or the
// process is ended.
int CtlCommand::log() {
    ApiClient c(client_);
    uint64_t since = 0;
    for (;;) {
        const json r = c.get("/api/log?since=" + std::to_string(since) +
                             (log_level.empty() ? "" : "&level=" + query_escape(log_level)));
        for (const json& e : r.at("entries"))
            std::printf("%s %-8s tick %-8u %s\n", e.at("wall").get<std::string>().c_str(),
                        e.at("level").get<std::string>().c_str(), e.at("tick").get<unsigned>(),
                        e.at("text").get<std::string>().c_str());
        std::fflush(stdout);
        // Carries the position into the next request; without it each poll would ask from 0 again
        // and repeat old messages.
        since = r.at("last_seq").get<uint64_t>();
        if (!log_follow) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// One line per record: seq, time, source and client, action, variable, old -> new, count.
int CtlCommand::audit() {
    ApiClient c(client_);
    // Only the first request uses --since; later ones continue from the "next" of the answer
    // before.
    uint64_t since = audit_since;
    for (;;) {
        const json r = c.get("/api/audit?since=" + std::to_string(since));
        for (const json& e : r.at("records")) {
            // Built from the parts that are present: the source, then the client if it is a
            // string, then the unit if it is a number.
            std::string who = e.at("source").get<std::string>();
            if (e.at("client").is_string()) who += " " + e.at("client").get<std::string>();
            if (e.at("unit").is_number()) who += " unit " + e.at("unit").dump();
            std::string change;
            if (e.at("variable").is_string()) change = e.at("variable").get<std::string>();
            // One side is enough to show the change, with a dash for the other: a null old value
            // and a new one of 5 print "- -> 5".
            if (!e.at("old").is_null() || !e.at("new").is_null())
                change += " " + text_of(e.at("old")) + " -> " + text_of(e.at("new"));
            const uint64_t count = e.at("count").get<uint64_t>();
            // A record can stand for several changes; the count is shown only from 2 up, as "(2
            // changes)".
            if (count > 1) change += " (" + std::to_string(count) + " changes)";
            std::printf("%-6llu %s %-28s %-12s %s\n",
                        static_cast<unsigned long long>(e.at("seq").get<uint64_t>()),
                        e.at("time").get<std::string>().c_str(), who.c_str(),
                        e.at("action").get<std::string>().c_str(), change.c_str());
        }
        std::fflush(stdout);
        since = r.at("next").get<uint64_t>();
        if (!audit_follow) return 0;
        // Waits only after an empty answer. While records keep coming the next request follows at
        // once, so a backlog is printed without pauses.
        if (r.at("records").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void TokenCommand::add(CLI::App& app) {
    token_ =
        app.add_subcommand("token", "Print the web debugger's access token (a login off loopback)");
    // Assigned before the option is added, so that the help shows it as the default.
    state_dir = default_service_state_dir();
    token_->add_option("--state-dir", state_dir, "State directory of the service")
        ->capture_default_str();
    token_->add_flag("--rotate", rotate,
                     "Replace the token first; the old one stops working at the next start");
}

bool TokenCommand::parsed() const {
    return token_ && token_->parsed();
}

int TokenCommand::execute() const {
    namespace fs = std::filesystem;
    // A mistyped directory must not get a token no service uses: the service makes it.
    std::error_code ec;
    if (state_dir.empty()) throw BadInput("--state-dir must name a directory, not an empty text");
    // The overload with an error code returns false for a path that cannot be examined instead of
    // throwing, so that case gets the message below too.
    if (!fs::is_directory(state_dir, ec)) {
        throw BadInput("--state-dir " + state_dir +
                       " is not a directory: give the state directory of a service (it makes "
                       "the directory at its first start)");
    }
    // A relative directory is resolved against the current one before it is used. The token alone
    // goes to stdout, so a script can capture it.
    std::printf("%s\n", load_or_create_token(fs::absolute(state_dir), rotate).c_str());
    return 0;
}

}  // namespace tavorin

namespace tavorin {

// Binds the same connection options as ctl, but to this object's own ClientOptions, so the two
// commands share no parsed values.
void LoginUrlCommand::add(CLI::App& app) {
    command_ = app.add_subcommand(
        "login-url",
        "Print a link that logs a browser in to the web debugger once (within a minute)");
    client_.state_dir = default_service_state_dir();
    command_->add_option("--state-dir", client_.state_dir, "State directory of the service")
        ->capture_default_str();
    command_->add_option("--url", client_.url,
                         "The service's URL (default: the one running on --state-dir)");
    command_
        ->add_option("--token-file", client_.token_file,
                     "The access token (default: the state directory's)")
        ->check(CLI::ExistingFile);
    command_->add_option("--ca-cert", client_.ca_cert, "Trust this certificate for https")
        ->check(CLI::ExistingFile);
}

bool LoginUrlCommand::parsed() const {
    return command_ && command_->parsed();
}

// Exchanges the access token for a nonce and prints the link made from it. The token travels in
// the body of the request, and only the nonce from the answer goes into the link.
int LoginUrlCommand::execute() const {
    namespace fs = std::filesystem;
    // A file given with --token-file takes precedence; otherwise the token is looked up under its
    // fixed name in the state directory.
    const fs::path token_file = client_.token_file.empty()
                                    ? fs::path(client_.state_dir) / kTokenFileName
                                    : fs::path(client_.token_file);
    const std::string token = read_token_file(token_file);
    ApiClient c(client_);
    const json r = c.post("/api/login-url", {{"token", token}});
    std::printf("%s/?nonce=%s\n", c.url().c_str(), r.at("nonce").get<std::string>().c_str());
    return 0;
}

}  // namespace tavorin
