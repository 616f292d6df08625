#include "host/service/run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/errors.h"
#include "host/log/log_reader.h"
#include "host/modbus/modbus_service.h"
#include "host/module/catalog.h"
#include "host/module/installation.h"
#include "host/module/module.h"
#include "host/module/task_figures.h"
#include "host/module/variable_flags.h"
#include "host/net/endpoint.h"
#include "host/ops/ops_run.h"
#include "host/ops/ports_file.h"
#include "host/ops/state_dir.h"
#include "host/program/module_choice.h"
#include "host/python/python_service.h"
#include "host/service/banner.h"
#include "host/service/run_mode.h"
#include "host/service/standard_streams.h"
#include "host/service/start_signals.h"
#include "host/service/stop_signals.h"
#include "host/service/trace_output.h"
#include "host/service/trace_plan.h"
#include "host/sync/udp_sync.h"
#include "host/web/web_server.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

// A text option that, when given, must not be empty.
CLI::Validator not_empty(const std::string& option, const std::string& what) {
    return CLI::Validator(
        [option, what](std::string& text) -> std::string {
            return text.empty() ? option + " must name " + what + ", not an empty text"
                                : std::string();
        },
        "TEXT");
}

}  // namespace

void add_run_options(CLI::App& run, RunOptions& o) {
    constexpr double kLongestSeconds = 1e9;  // beyond that the clock arithmetic overflows
    run.add_option("--module", o.module,
                   "PLC module to load (default: libtavorin_plc.so next to the binary, else in "
                   "../lib/ of the binary's directory)")
        ->check(not_empty("--module", "a module file"));
    run.add_option("--state-dir", o.state_dir,
                   "directory the PLC runs in and keeps its retain files in; created with mode "
                   "0700 if missing")
        ->capture_default_str();
    run.add_option("--id", o.id,
                   "build identity stored in PLC_ID, an even number of hex digits (default: "
                   "tavorin_plc.id next to the module)")
        ->check(not_empty("--id", "an identity"));
    run.add_option("--duration", o.duration,
                   "stop after this many seconds (default: run until "
                   "SIGINT or SIGTERM)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double seconds = 0;
                try {
                    seconds = std::stod(text);
                } catch (const std::exception&) {
                    return "--duration must be a number of seconds, not '" + text + "'";
                }
                if (!(seconds > 0) || !(seconds <= kLongestSeconds)) {
                    return "--duration must be more than 0 and at most 1e9 seconds, not " + text;
                }
                return {};
            },
            "SECONDS"));
    run.add_option("--trace", o.traces,
                   "trace a variable: its path or a unique suffix (LEVEL_IN, TOF2.PT), "
                   "case-insensitive; repeatable");
    run.add_option("--force", o.forces,
                   "force a variable to an IEC value (LEVEL_IN=95, OUT_A=TRUE, TOF2.PT=T#1s); "
                   "it is traced too; repeatable");
    run.add_option("--force-after", o.later_forces,
                   "force a variable a while after the start: SECONDS:NAME=VALUE; repeatable");
    run.add_option("--trace-format", o.trace_format, "trace output on standard output")
        ->check(CLI::IsMember({"csv", "jsonl"}))
        ->capture_default_str();
    run.add_flag("--trace-time", o.trace_time,
                 "add the wall time of each sample after tick: ISO 8601, UTC, milliseconds");
}

void RunCommand::add_options(CLI::App& run) {
    add_run_options(run, run_);
    add_program_options(run, program_, run.get_option("--module"));
    add_run_mode_options(run, run_mode_);
    // Feature rooms: add_<room>_options(run, <room>_);
    add_ops_options(run, ops_);
    add_python_options(run, python_);
    add_sync_options(run, sync_);
    add_modbus_options(run, modbus_);
    add_web_options(run, web_);
    add_audit_options(run, audit_);
}

namespace {

// The state directory, created with mode 0700 when missing; an absolute path.
fs::path prepare_state_dir(const std::string& dir) {
    if (dir.empty()) throw BadInput("--state-dir must name a directory, not an empty text");
    const fs::path path = fs::absolute(dir).lexically_normal();
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (!fs::is_directory(path, ec)) {
            throw BadInput("--state-dir " + path.string() + " is not a directory");
        }
        return path;
    }
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw RuntimeFailure("cannot create state directory " + path.string() + ": " +
                             std::strerror(errno));
    }
    return path;
}

// The state directory is this run's alone from here on: safe, locked, writable.
std::unique_ptr<StateLock> hold_state_dir(const fs::path& dir) {
    check_state_dir_safe(dir);
    auto lock = std::make_unique<StateLock>(dir);
    check_state_dir_writable(dir);
    return lock;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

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
        if (count <= 8) names += (names.empty() ? "" : ", ") + catalog.variables()[i].name;
    }
    if (count == 0) return "none";
    if (count > 8) names += ", ... (" + std::to_string(count) + " in all)";
    return names;
}

std::string describe_sync(const UdpSync& sync, const SyncOptions& o) {
    return "UDP " + sync.address().to_string() + ", from " +
           (o.allow.empty() ? std::string("loopback") : join(o.allow)) + "; " +
           std::to_string(o.calibrate) + " events calibrate, then each aligns at " +
           std::to_string(o.percent) + "%";
}

std::string sync_summary(const UdpSync::Stats& s) {
    return "sync events " + std::to_string(s.calibration + s.alignment) + " (calibration " +
           std::to_string(s.calibration) + ", alignment " + std::to_string(s.alignment) +
           "), dropped " + std::to_string(s.dropped) + ", too soon " + std::to_string(s.too_soon);
}

}  // namespace

std::vector<int> RunCommand::primed_traces(const std::vector<int>& traced,
                                           const Catalog& catalog) const {
    if (!web_.enabled && modbus_.listen.empty()) return traced;
    std::vector<int> all;
    for (const Variable& v : catalog.variables()) all.push_back(v.index);
    return all;
}

ModuleChoice RunCommand::module_choice() const {
    ModuleChoice choice;
    choice.module = run_.module;
    choice.programs = program_.programs;
    choice.cxx = program_.cxx;
    choice.id = run_.id;
    choice.state_dir = run_.state_dir;
    return choice;
}

int RunCommand::execute() {
    const RunOptions& o = run_;
    // The state directory becomes this run's alone before any port is bound, so that a second
    // service on it stops there; a built module's options are all checked first, so that a
    // refused start creates nothing, but a program is built into the directory's cache, so for
    // a program the directory is claimed before the build.
    fs::path state_dir;
    std::unique_ptr<StateLock> state_lock;
    const auto claim_state_dir = [&] {
        state_dir = prepare_state_dir(o.state_dir);
        state_lock = hold_state_dir(state_dir);
    };
    if (!program_.programs.empty()) claim_state_dir();
    // A program is built (or found in the cache) first, while a stop signal still ends the
    // process at once; its build's threads have ended when this returns.
    const ResolvedModule resolved(module_choice());
    StopSignals signals;  // before any thread exists
    StandardStreams streams;

    const fs::path& module_path = resolved.library();
    Module module(module_path);
    const Catalog catalog = Catalog::load(resolved.description());
    const std::string identity = resolved.identity();
    const RunMode run_mode(run_mode_, module);
    const TracePlan plan = plan_traces(catalog, o.traces, o.forces, o.later_forces);
    // Checked also with --no-http: a bad address never passes unnoticed.
    if (!web_.enabled) endpoint_option("--http", web_.http);
    if (!state_lock) claim_state_dir();
    // Feature rooms: resolve their path arguments here, before the change of directory.
    ModbusService modbus(modbus_, catalog, module);

    if (chdir(state_dir.c_str()) != 0) {
        throw RuntimeFailure("cannot enter state directory " + state_dir.string() + ": " +
                             std::strerror(errno));
    }
    // Opened before the start, so that a symbolic link in its place is refused first.
    auto audit_file = std::make_unique<AuditFile>(state_dir, audit_.max_bytes, 10000);
    std::optional<WebServer> web;  // binds its port before the PLC starts
    const TaskFigures task_figures(module);
    if (web_.enabled) web.emplace(web_, catalog, state_dir);

    const Exports& api = module.api();
    // PLC_ID points at this buffer while the module runs.
    std::vector<char> plc_id(identity.begin(), identity.end());
    plc_id.push_back('\0');
    *api.PLC_ID = plc_id.data();

    // Before the start: the start-up file runs first, and a port in use is refused first.
    // Both outlive the stop guard below, so on an early way out they end after stopPLC.
    std::optional<StartSignals> init_signals;  // a stop during the start-up file ends it
    if (!python_.init_file.empty()) init_signals.emplace(signals, "--python-init");
    PythonService python(python_, {api.PythonIterator, api.LogMessage});
    init_signals.reset();
    std::optional<UdpSync> sync;
    if (sync_.enabled()) sync.emplace(sync_, api.align_tick, api.align_tick_period);
    // Only once every port is bound: a start that fails keeps the token.
    if (web && web_.rotate_token) web->rotate_token();

    // Started once the banner is out; the rings keep what the start itself logs (a rejected
    // retain file) until then.
    LogReader log(module, true);
    const uint32_t first_tick = module.tick();
    OpsRun ops(ops_, module, catalog, identity);
    SampleHub hub(run_mode.hub_capacity(catalog.variables().size()));
    std::optional<TraceOutput> output;  // joined after the guard below has closed the hub
    DebugSession session(module, catalog, hub);
    Audit audit(catalog, &hub, std::move(audit_file),
                [&log](const std::string& text) { log.note(LogLevel::info, text); });
    // The command line's forces (--force, --force-after) once applied; the old value is the
    // one the latest sample shows, none before the first.
    const AuditOrigin cli{AuditSource::cli, "", std::nullopt};
    auto audit_forces = [&](const std::vector<std::pair<int, Value>>& forces,
                            const std::vector<std::optional<Value>>& before) {
        for (std::size_t i = 0; i < forces.size(); ++i) {
            const Variable& v = catalog.at(forces[i].first);
            audit.record(cli, AuditAction::force, v, before[i], check_value(v, forces[i].second));
        }
    };
    auto current_of = [&](const std::vector<std::pair<int, Value>>& forces) {
        std::vector<std::optional<Value>> out;
        for (const auto& f : forces) out.push_back(audit.current(catalog.at(f.first)));
        return out;
    };
    std::vector<int> traced = plan.traced;
    for (const LaterForce& later : plan.later) traced.push_back(later.index);
    ops.before_start();  // cold start, locked memory, SCHED_FIFO inherited by the tick thread
    // A run of counted or virtual cycles traces and forces from its first cycle on, and
    // traces up front all that the web debugger and Modbus trace once they start.
    if (run_mode.active()) {
        session.prime(primed_traces(traced, catalog), plan.forced);
        audit_forces(plan.forced, std::vector<std::optional<Value>>(plan.forced.size()));
    }
    run_mode.before_start();
    streams.begin_capture();
    const int started = api.startPLC(0, 0);
    const std::string said = streams.end_capture();
    if (started != 0) {
        ops.start_failed();
        api.stopPLC();  // releases what the failed start created
        log.stop();
        *api.PLC_ID = nullptr;
        std::string reason = said;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        throw RuntimeFailure("startPLC failed" + (reason.empty()
                                                      ? std::string(" (the module gave no reason)")
                                                      : ": " + reason));
    }

    // Stops the PLC once, on the normal way out or when something below throws: the threads
    // that wait on the module return only once it has stopped.
    bool stopped = false;
    auto stop_plc = [&] {
        if (stopped) return;
        stopped = true;
        modbus.stop();         // no Modbus client reaches the session or the hub from here on
        if (web) web->stop();  // no request reaches the session once it stops
        audit.stop();          // what is still folded is written
        session.stop();
        api.stopPLC();  // its last cycle saves the retain file when anything is retained
        session.join_reader();
    };
    struct StopGuard {
        std::function<void()> stop;
        ~StopGuard() { stop(); }
    } guard{stop_plc};
    session.start_reader();
    Banner banner;
    banner.add("module", module_path.string());
    if (resolved.is_program()) banner.add("program", resolved.describe());
    if (run_mode.active()) banner.add("run mode", run_mode.describe());
    banner.add("identity", identity);
    banner.add("tick period", milliseconds_text(module.tick_period_ns()));
    banner.add("state directory", state_dir.string());
    banner.add("retained variables", retained_text(module, catalog));
    // Feature rooms: start here (after startPLC returned 0) and add their banner lines.
    ops.after_start();
    banner.add("tick thread", ops.tick_policy());
    python.start();
    banner.add("python",
               python_.init_file.empty() ? "ready" : "ready, ran " + python_.init_file.string());
    if (sync) sync->start();
    if (sync) banner.add("clock sync", describe_sync(*sync, sync_));
    modbus.start(session, hub, &audit);
    if (modbus.enabled()) banner.add("modbus", modbus.describe());
    if (web) {
        web->start({catalog, session, hub, log, identity, module.tick_period_ns(),
                    [&modbus] {
                        std::map<std::string, std::map<std::string, uint64_t>> rooms;
                        if (!modbus.enabled()) return rooms;
                        const ModbusStats m = modbus.stats();
                        rooms["modbus"] = {
                            {"requests", m.requests},       {"exceptions", m.exceptions},
                            {"connections", m.connections}, {"refused", m.refused},
                            {"dropped", m.dropped},         {"clients", m.clients},
                            {"idle_closed", m.idle_closed}};
                        return rooms;
                    },
                    [&ops] { return ops.retain_state(); },
                    [&task_figures] { return task_figures.read(); }, &audit});
    }
    banner.add("web debugger", web ? web->url() : "off");
    if (web) banner.add("web login", web->login_text());

    const std::vector<int> columns = plan.columns();
    if (!columns.empty()) {
        output.emplace(hub, catalog, columns,
                       o.trace_format == "jsonl" ? TraceFormat::jsonl : TraceFormat::csv,
                       streams.trace(), o.trace_time);
        run_mode.pace(hub);  // in virtual time, the trace output takes every sample
        output->start();
    }
    if (!run_mode.active() && (!traced.empty() || !plan.forced.empty())) {
        const auto before = current_of(plan.forced);
        session.trace_and_force(traced, plan.forced);
        audit_forces(plan.forced, before);
    }
    banner.print(stderr);
    log.start();
    ops.running([&session] { return session.stats().received; }, !columns.empty());
    write_ports_file(state_dir, {{"web", web ? web->endpoint() : "", web ? web->url() : ""},
                                 {"modbus", modbus.endpoint()},
                                 {"udp_sync", sync ? sync->address().to_string() : ""}});

    // Run until a stop signal or the end of --duration, applying --force-after on the way.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started_at = Clock::now();
    auto at = [&](double seconds) {
        return started_at +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const Clock::time_point end = o.duration > 0 ? at(o.duration) : Clock::time_point::max();
    std::size_t next_later = 0;
    std::optional<int> signal;
    for (;;) {
        Clock::time_point until = end;
        if (next_later < plan.later.size()) {
            until = std::min(until, at(plan.later[next_later].after_seconds));
        }
        const Clock::time_point now = Clock::now();
        signal = signals.wait(std::min(until == Clock::time_point::max()
                                           ? std::chrono::nanoseconds(std::chrono::hours(24))
                                           : std::chrono::nanoseconds(until - now),
                                       run_mode.poll_interval()));
        if (signal) break;
        if (run_mode.finished()) {
            run_mode.wait_for_last_sample(hub, !columns.empty());
            break;
        }
        const Clock::time_point after = Clock::now();
        for (; next_later < plan.later.size() && after >= at(plan.later[next_later].after_seconds);
             ++next_later) {
            const LaterForce& later = plan.later[next_later];
            const std::vector<std::pair<int, Value>> one{{later.index, later.value}};
            const auto before = current_of(one);
            session.force(later.index, later.value);
            audit_forces(one, before);
        }
        if (after >= end) break;
    }
    if (signal) {
        std::fprintf(stderr, "tavorin-plc: %s received, stopping\n",
                     signal == SIGINT ? "SIGINT" : "SIGTERM");
    }

    // Feature rooms: stop here, before the PLC stops.
    ops.stopping();
    if (sync) sync->stop();
    stop_plc();
    const int status = ops.stopped();  // 1 when the last retain save failed
    python.stop();                     // its PythonIterator has returned null
    if (output) output->join();
    log.stop();
    *api.PLC_ID = nullptr;

    const DebugSession::Stats stats = session.stats();
    Summary summary;
    summary.add("cycles run " + std::to_string(static_cast<uint32_t>(module.tick() - first_tick)));
    summary.add(
        "samples received " + std::to_string(stats.received) + ", lost " +
        std::to_string(stats.lost) +
        (stats.mismatched ? " (" + std::to_string(stats.mismatched) + " undecodable)" : ""));
    summary.add("log messages read " + std::to_string(log.messages_read()) +
                (log.messages_lost() ? ", lost " + std::to_string(log.messages_lost()) : ""));
    // Feature rooms: summary.add(...) here.
    summary.add("python requests served " + std::to_string(python.served()) +
                (python.failed() ? ", failed " + std::to_string(python.failed()) : ""));
    if (sync) summary.add(sync_summary(sync->stats()));
    if (modbus.enabled()) summary.add(modbus.summary());
    summary.print(stderr);
    return status;
}

}  // namespace tavorin
