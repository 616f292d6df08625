#include "host/service/run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/errors.h"
#include "host/net/endpoint.h"
#include "host/ops/state_dir.h"
#include "host/program/module_choice.h"
#include "host/service/rooms/audit_room.h"
#include "host/service/rooms/command_line_room.h"
#include "host/service/rooms/debug_room.h"
#include "host/service/rooms/log_room.h"
#include "host/service/rooms/modbus_room.h"
#include "host/service/rooms/module_room.h"
#include "host/service/rooms/notifier_room.h"
#include "host/service/rooms/ports_room.h"
#include "host/service/rooms/python_room.h"
#include "host/service/rooms/realtime_room.h"
#include "host/service/rooms/retain_room.h"
#include "host/service/rooms/room_list.h"
#include "host/service/rooms/sync_room.h"
#include "host/service/rooms/trace_room.h"
#include "host/service/rooms/web_room.h"
#include "host/service/run_mode.h"
#include "host/service/standard_streams.h"
#include "host/service/stop_signals.h"
#include "host/service/trace_plan.h"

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
    // Each room's options: add_<room>_options(run, <room>_);
    add_ops_options(run, ops_);
    add_python_options(run, python_);
    add_sync_options(run, sync_);
    add_modbus_options(run, modbus_);
    add_web_options(run, web_);
    add_audit_options(run, audit_);
}

namespace {

// The state directory, created with mode 0700 when missing.
void prepare_state_dir(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (!fs::is_directory(path, ec)) {
            throw BadInput("--state-dir " + path.string() + " is not a directory");
        }
        return;
    }
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw RuntimeFailure("cannot create state directory " + path.string() + ": " +
                             std::strerror(errno));
    }
}

// The state directory is this run's alone from here on: created, safe, locked, writable.
std::unique_ptr<StateLock> hold_state_dir(const fs::path& dir) {
    prepare_state_dir(dir);
    check_state_dir_safe(dir);
    auto lock = std::make_unique<StateLock>(dir);
    check_state_dir_writable(dir);
    return lock;
}

void enter(const fs::path& dir) {
    if (chdir(dir.c_str()) != 0) {
        throw RuntimeFailure("cannot enter state directory " + dir.string() + ": " +
                             std::strerror(errno));
    }
}

// Runs until a stop signal, the end of --duration or the end of a counted run, applying
// --force-after on the way. The signal that stopped the run, if one did.
std::optional<int> run_until_stopped(StopSignals& signals, double duration, const RunMode& run_mode,
                                     CommandLineRoom& command_line, const SampleHub& hub,
                                     bool traced) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started_at = Clock::now();
    auto at = [&](double seconds) {
        return started_at +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const Clock::time_point end = duration > 0 ? at(duration) : Clock::time_point::max();
    for (;;) {
        Clock::time_point until = end;
        if (const std::optional<double> due = command_line.next_due()) {
            until = std::min(until, at(*due));
        }
        const Clock::time_point now = Clock::now();
        const std::optional<int> signal = signals.wait(std::min(
            until == Clock::time_point::max() ? std::chrono::nanoseconds(std::chrono::hours(24))
                                              : std::chrono::nanoseconds(until - now),
            run_mode.poll_interval()));
        if (signal) return signal;
        if (run_mode.finished()) {
            run_mode.wait_for_last_sample(hub, traced);
            return std::nullopt;
        }
        const Clock::time_point after = Clock::now();
        for (std::optional<double> due = command_line.next_due(); due && after >= at(*due);
             due = command_line.next_due()) {
            command_line.apply_next();
        }
        if (after >= end) return std::nullopt;
    }
}

}  // namespace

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
    const fs::path state_dir = state_dir_path(o.state_dir);
    std::unique_ptr<StateLock> state_lock;
    if (!program_.programs.empty()) state_lock = hold_state_dir(state_dir);
    // A program is built (or found in the cache) first, while a stop signal still ends the
    // process at once; its build's threads have ended when this returns.
    const ResolvedModule resolved(module_choice());
    StopSignals signals;  // before any thread exists
    StandardStreams streams;

    const Module module(resolved.library());
    const Catalog catalog = Catalog::load(resolved.description());
    const std::string identity = resolved.identity();
    const RunMode run_mode(run_mode_, module);
    const TracePlan plan = plan_traces(catalog, o.traces, o.forces, o.later_forces);
    // Checked also with --no-http: a bad address never passes unnoticed.
    if (!web_.enabled) endpoint_option("--http", web_.http);
    if (!state_lock) state_lock = hold_state_dir(state_dir);
    enter(state_dir);

    // The rooms, each built on those it uses; nothing is claimed or started yet.
    ModuleRoom module_room(module, resolved, catalog, identity, run_mode, streams);
    RealtimeRoom realtime(ops_);
    RetainRoom retain(ops_, module, catalog, identity);
    LogRoom log(module);
    DebugRoom debug(module, catalog, run_mode);
    AuditRoom audit(audit_, catalog, debug.hub(), log.reader(), state_dir, &debug.session());
    PythonRoom python(python_, module, signals);
    SyncRoom sync(sync_, module);
    ModbusRoom modbus(modbus_, catalog, module, debug.session(), debug.hub(), audit);
    WebRoom web(
        web_, state_dir,
        {catalog, module, identity, debug.session(), debug.hub(), log.reader(), retain, audit});
    TraceRoom trace(debug.session(), debug.hub(), catalog, plan.columns(),
                    o.trace_format == "jsonl" ? TraceFormat::jsonl : TraceFormat::csv,
                    streams.trace(), o.trace_time, run_mode);
    CommandLineRoom command_line(plan, catalog, debug.session(), audit);
    NotifierRoom notifier(module, debug.session(), trace.tracing());
    PortsRoom ports(state_dir);

    // The order of the run: see room_list.h.
    RoomList rooms(module_room, {&module_room, &realtime, &retain, &debug, &audit, &python, &sync,
                                 &modbus, &web, &trace, &command_line, &log, &notifier, &ports});
    web.show_counters_of(rooms);
    ports.list_ports_of(rooms);

    rooms.start();
    const std::optional<int> signal = run_until_stopped(signals, o.duration, run_mode, command_line,
                                                        debug.hub(), trace.tracing());
    if (signal) {
        std::fprintf(stderr, "tavorin-plc: %s received, stopping\n",
                     signal == SIGINT ? "SIGINT" : "SIGTERM");
    }
    const int status = rooms.stop();  // 1 when the last retain save failed
    rooms.summary().print(stderr);
    return status;
}

}  // namespace tavorin
