#include "host/web/ctl_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "host/errors.h"
#include "host/web/ctl_task_monitor.h"
#include "host/web/ctl_task_monitor.h"
#include "host/web/secrets.h"

namespace tavorin {

using nlohmann::json;

namespace {

std::string text_of(const json& j) {
    if (j.is_null()) return "-";
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>() ? "TRUE" : "FALSE";
    return j.dump();
}

std::string query_escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == ',') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

void CtlCommand::add(CLI::App& app) {
    ctl_ = app.add_subcommand("ctl", "Talk to a running service's web debugger API");
    ctl_->require_subcommand(1);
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

    status_ = ctl_->add_subcommand("status", "Running state, tick, samples, clients");
    vars_ = ctl_->add_subcommand("vars", "Every variable with its value and forced state");
    force_ = ctl_->add_subcommand("force", "Force a variable: NAME=VALUE (IEC text)");
    force_->add_option("assignment", assignment, "NAME=VALUE, e.g. LEVEL_IN=95, TOF2.PT=T#200ms")
        ->required();
    release_ = ctl_->add_subcommand("release", "Release a forced variable, or --all");
    auto* name = release_->add_option("name", release_name, "Variable to release");
    auto* all = release_->add_flag("--all", release_all, "Release every forced variable");
    name->excludes(all);
    release_->callback([this] {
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
}

bool CtlCommand::parsed() const {
    return ctl_ && ctl_->parsed();
}

int CtlCommand::execute() {
    if (status_->parsed()) return status();
    if (vars_->parsed()) return vars();
    if (force_->parsed()) return force();
    if (release_->parsed()) return release();
    if (watch_->parsed()) return watch();
    return log();
}

int CtlCommand::status() {
    ApiClient c(client_);
    const json s = c.get("/api/status");
    std::printf("url                 %s\n", c.url().c_str());
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (it.key() == "cycle" || it.key() == "tasks") continue;  // their own section below
        std::printf("%-19s %s\n", it.key().c_str(), text_of(it.value()).c_str());
    }
    std::fputs(task_monitor_section(s).c_str(), stdout);
    return 0;
}

int CtlCommand::vars() {
    ApiClient c(client_);
    const json v = c.get("/api/variables");
    std::printf("%-5s %-32s %-5s %-14s %s\n", "index", "path", "type", "value", "forced");
    for (const json& e : v.at("variables")) {
        std::printf(
            "%-5d %-32s %-5s %-14s %s\n", e.at("index").get<int>(),
            e.at("path").get<std::string>().c_str(),
            e.value("declared_type", e.at("type").get<std::string>()).c_str(),
            text_of(e.at("text")).c_str(),
            e.at("forced").get<bool>() ? text_of(e.value("forced_value", json())).c_str() : "");
    }
    return 0;
}

int CtlCommand::force() {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw BadInput("force " + assignment + ": expected NAME=VALUE");
    ApiClient c(client_);
    const json r = c.post(
        "/api/force", {{"name", assignment.substr(0, eq)}, {"value", assignment.substr(eq + 1)}});
    std::printf("%s forced to %s\n", r.at("forced").get<std::string>().c_str(),
                r.at("value").get<std::string>().c_str());
    return 0;
}

int CtlCommand::release() {
    ApiClient c(client_);
    const json r =
        c.post("/api/release", release_all ? json{{"all", true}} : json{{"name", release_name}});
    for (const json& p : r.at("released"))
        std::printf("%s released\n", p.get<std::string>().c_str());
    return 0;
}

int CtlCommand::watch() {
    ApiClient c(client_);
    std::map<std::string, std::string> short_names;
    const json variables = c.get("/api/variables");
    for (const json& e : variables.at("variables"))
        short_names[e.at("path").get<std::string>()] = e.at("name").get<std::string>();
    std::string names;
    for (const auto& n : watch_names) names += (names.empty() ? "" : ",") + n;
    std::vector<std::string> order;  // the stream's own order: the variables' table order
    std::string last;
    int lines = 0;
    c.stream("/api/stream?format=iec&vars=" + query_escape(names),
             [&](const std::string& event, const json& data) {
                 if (event == "end") return false;
                 if (event == "hello") order = data.at("vars").get<std::vector<std::string>>();
                 if (event != "sample") return true;
                 const json& values = data.at("values");
                 std::string line;
                 for (const std::string& path : order)
                     line += " " + short_names[path] + "=" + text_of(values.value(path, json()));
                 if (line == last) return true;
                 last = line;
                 std::printf("%u%s\n", data.at("tick").get<unsigned>(), line.c_str());
                 std::fflush(stdout);
                 return watch_count == 0 || ++lines < watch_count;
             });
    return 0;
}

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
        since = r.at("last_seq").get<uint64_t>();
        if (!log_follow) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void TokenCommand::add(CLI::App& app) {
    token_ =
        app.add_subcommand("token", "Print the web debugger's access token (a login off loopback)");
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
    if (!fs::is_directory(state_dir, ec)) {
        throw BadInput("--state-dir " + state_dir +
                       " is not a directory: give the state directory of a service (it makes "
                       "the directory at its first start)");
    }
    std::printf("%s\n", load_or_create_token(fs::absolute(state_dir), rotate).c_str());
    return 0;
}

}  // namespace tavorin

namespace tavorin {

void LoginUrlCommand::add(CLI::App& app) {
    command_ = app.add_subcommand(
        "login-url",
        "Print a link that logs a browser in to the web debugger once (within a minute)");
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

int LoginUrlCommand::execute() const {
    namespace fs = std::filesystem;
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
