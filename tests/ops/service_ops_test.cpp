// The real service, end to end: systemd notification and the tick watchdog against a test
// socket, the tick thread's real-time policy as the kernel reports it, cold and warm start,
// `retain show`, and the configuration file on the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/ops/notify_socket.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/service_process.h"

namespace {

using namespace std::chrono_literals;
using test_kit::ServiceProcess;
namespace fs = std::filesystem;

struct ServiceTest : testing::Test {
    ScratchDir dir{"service_ops"};
    std::string state() const { return dir.path + "/state"; }

    // Runs to the end and returns its exit status.
    int run(ServiceProcess& p) {
        const auto status = p.wait();
        EXPECT_TRUE(status.has_value()) << "the service did not end";
        return status.value_or(-2);
    }
};

// The values of one traced column in the CSV output, in row order.
std::vector<std::string> column(const std::string& csv, std::size_t index) {
    std::vector<std::string> values;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (fields.size() > index) values.push_back(fields[index]);
    }
    return values;
}

// ---- systemd notification ---------------------------------------------------------------

TEST_F(ServiceTest, NotifiesReadyFeedsTheWatchdogWhileTheTickAdvancesAndSaysStopping) {
    NotifySocket socket;
    ASSERT_TRUE(socket.ok());
    ServiceProcess p(dir.path, {{"run", "--state-dir", state(), "--trace", "LEVEL_IN"},
                                {{"NOTIFY_SOCKET", socket.path},
                                 {"WATCHDOG_USEC", "200000"},
                                 {"TAVORIN_TEST_HOLD_TICK", "100"}}});
    std::string seen;
    ASSERT_TRUE(socket.wait_for("READY=1", 60s, &seen)) << seen << p.err();
    EXPECT_EQ(seen.find("WATCHDOG=1"), std::string::npos) << "fed before it was ready";
    ASSERT_TRUE(socket.wait_for("WATCHDOG=1", 60s));

    // The hook holds the tick at 100 (two seconds in): within a bounded time the watchdog
    // goes quiet and stays quiet, while STATUS= still comes.
    auto quiet_since = std::chrono::steady_clock::now();
    const auto deadline = quiet_since + 60s;
    int statuses = 0;
    while (std::chrono::steady_clock::now() - quiet_since < 2s) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the watchdog was never held";
        const auto message = socket.next(100ms);
        if (!message) continue;
        if (message->find("WATCHDOG=1") != std::string::npos) {
            quiet_since = std::chrono::steady_clock::now();
            statuses = 0;
        } else if (message->find("STATUS=tick") != std::string::npos) {
            ++statuses;
        }
    }
    EXPECT_GE(statuses, 1) << "no STATUS= while held";

    p.signal(SIGTERM);
    EXPECT_TRUE(socket.wait_for("STOPPING=1", 60s));
    EXPECT_EQ(run(p), 0) << p.err();
}

// A program whose 26th cycle never ends: the service says so once, names it in STATUS= and
// feeds the watchdog no more, so that systemd restarts it (and, per the unit's start limit,
// gives up after three).
TEST_F(ServiceTest, AProgramThatHangsIsReportedOnceAsAStalledCycleAndStarvesTheWatchdog) {
    const std::string program = dir.path + "/hang.st";
    std::ofstream(program) << "PROGRAM HANG\nVAR N : DINT := 0; END_VAR\nN := N + 1;\n"
                              "IF N > 25 THEN\n  WHILE TRUE DO N := N + 1; END_WHILE;\nEND_IF;\n"
                              "END_PROGRAM\n";
    NotifySocket socket;
    ASSERT_TRUE(socket.ok());
    ServiceProcess p(dir.path, {{"run", "--program", program, "--state-dir", state()},
                                {{"NOTIFY_SOCKET", socket.path}, {"WATCHDOG_USEC", "400000"}}});
    ASSERT_TRUE(socket.wait_for("READY=1", 120s)) << p.err();
    std::string seen;
    ASSERT_TRUE(socket.wait_for("STATUS=cycle stalled: no cycle ended for", 60s, &seen))
        << seen << p.err();
    ASSERT_TRUE(p.wait_for_err("cycle stalled: no cycle ended for ")) << p.err();
    EXPECT_NE(p.err().find(" since tick 25"), std::string::npos) << p.err();
    // A second and more of the hang: still one message, and no ping.
    std::string after;
    ASSERT_TRUE(socket.wait_for("STATUS=tick", 30s, &after));
    EXPECT_EQ(after.find("WATCHDOG=1"), std::string::npos) << after;
    EXPECT_NE(after.find("cycle stalled"), std::string::npos) << after;
    const std::string err = p.err();
    const std::string said = "cycle stalled: no cycle ended for";
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
    p.signal(SIGKILL);  // a hung cycle cannot stop; systemd kills it the same way
    p.wait();
}

TEST_F(ServiceTest, StatusCarriesTheTickAndTheRates) {
    NotifySocket socket;
    ASSERT_TRUE(socket.ok());
    ServiceProcess p(dir.path, {{"run", "--state-dir", state(), "--trace", "OUT_A"},
                                {{"NOTIFY_SOCKET", socket.path}}});
    std::string seen;
    EXPECT_TRUE(socket.wait_for("samples/s", 60s, &seen)) << seen;
    EXPECT_NE(seen.find("STATUS=tick "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" cycles/s, "), std::string::npos) << seen;
    p.signal(SIGINT);
    EXPECT_EQ(run(p), 0);
}

// ---- real-time --------------------------------------------------------------------------

struct ThreadSched {
    pid_t tid;
    int policy;
    int priority;  // the kernel's prio: 99 - rt priority for SCHED_FIFO
};

std::vector<ThreadSched> threads_of(pid_t pid) {
    std::vector<ThreadSched> threads;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream sched(task.path() / "sched");
        ThreadSched t{static_cast<pid_t>(std::stol(task.path().filename().string())), -1, -1};
        for (std::string line; std::getline(sched, line);) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = line.substr(0, line.find_first_of(" \t"));
            if (key == "policy") t.policy = std::stoi(line.substr(colon + 1));
            if (key == "prio") t.priority = std::stoi(line.substr(colon + 1));
        }
        threads.push_back(t);
    }
    return threads;
}

TEST_F(ServiceTest, RtPriorityPutsTheTickThreadAloneUnderFifo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (CAP_SYS_NICE) to grant SCHED_FIFO";
    ServiceProcess p(dir.path, {{"run", "--state-dir", state(), "--rt-priority", "10",
                                 "--lock-memory", "--trace", "LEVEL_IN"}});
    ASSERT_TRUE(p.wait_ready(state())) << p.err();
    EXPECT_NE(p.err().find("tick thread:         SCHED_FIFO priority 10"), std::string::npos)
        << p.err();
    int fifo = 0;
    int other = 0;
    for (const ThreadSched& t : threads_of(p.pid)) {
        if (t.policy == SCHED_FIFO && t.priority == 99 - 10) {
            ++fifo;
        } else if (t.policy == SCHED_OTHER) {
            ++other;
        } else {
            ADD_FAILURE() << "thread " << t.tid << " policy " << t.policy;
        }
    }
    EXPECT_EQ(fifo, 1);
    EXPECT_GE(other, 2);  // the main thread, the debug reader, the log reader...
    p.signal(SIGTERM);
    EXPECT_EQ(run(p), 0);
}

TEST_F(ServiceTest, ARealTimeRequestWithoutThePrivilegeFailsTheStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as nobody";
    chmod(dir.path.c_str(), 0777);
    struct Case {
        const char* option;
        const char* privilege;
    } cases[] = {
        {"--rt-priority=10", "CAP_SYS_NICE"},
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
        // The sanitizers' runtimes turn mlockall into a call that always succeeds.
        {"--lock-memory", "CAP_IPC_LOCK"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ServiceProcess p(dir.path,
                         {{"run", "--state-dir", state(), c.option, "--duration", "5"}, {}, true});
        EXPECT_EQ(run(p), 1) << p.err();
        EXPECT_NE(p.err().find(c.privilege), std::string::npos) << p.err();
        EXPECT_EQ(p.err().find("tick thread:"), std::string::npos) << "it started anyway";
    }
}

// ---- cold and warm start, retain show ---------------------------------------------------

// The test build of the module whose variables are all retained; SPARE_1 forced to a value
// the program never assigns, so a warm start shows it restored and a cold one the initial 0.
struct RetainTest : ServiceTest {
    std::string run_ok(std::vector<std::string> args) {
        args.insert(args.begin(), {"run", "--module", TAVORIN_RETAINED_LIB, "--state-dir", state(),
                                   "--duration", "1"});
        ServiceProcess p(dir.path, {args});
        EXPECT_EQ(run(p), 0) << p.err();
        last_err = p.err();
        return p.out();
    }
    std::string show(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"retain",      "show", "--module", TAVORIN_RETAINED_LIB,
                                      "--state-dir", state()};
        args.insert(args.end(), extra.begin(), extra.end());
        ServiceProcess p(dir.path, {args});
        EXPECT_EQ(run(p), 0) << p.err();
        return p.out();
    }
    std::string last_err;
};

TEST_F(RetainTest, AWarmStartRestoresAndAColdStartDiscards) {
    run_ok({"--force", "SPARE_1=4321"});
    ASSERT_TRUE(fs::exists(state() + "/retain_buffer_file"));

    const auto warm = column(run_ok({"--trace", "SPARE_1"}), 1);
    ASSERT_FALSE(warm.empty());
    EXPECT_EQ(warm.front(), "4321");

    const auto cold = column(run_ok({"--cold", "--trace", "SPARE_1"}), 1);
    ASSERT_FALSE(cold.empty());
    EXPECT_EQ(cold.front(), "0");
    EXPECT_NE(last_err.find("cold start: discarding " + state() + "/retain_buffer_file ("),
              std::string::npos)
        << last_err;
    EXPECT_NE(last_err.find("SPARE_1=4321"), std::string::npos) << last_err;
    EXPECT_NE(last_err.find("cold start: discarding " + state() + "/retain_buffer_file.bak"),
              std::string::npos)
        << last_err;
    // What the cold run saved at its stop holds the initial value.
    EXPECT_NE(show().find("SPARE_1      UINT   0\n"), std::string::npos) << show();
}

TEST_F(RetainTest, AColdStartRemovesBothFilesBeforeTheStart) {
    run_ok({"--force", "SPARE_1=7"});
    run_ok({});  // now there is a backup too
    ASSERT_TRUE(fs::exists(state() + "/retain_buffer_file.bak"));
    // The real module retains nothing and writes no file, so what stays is what --cold left.
    ServiceProcess p(dir.path, {{"run", "--state-dir", state(), "--duration", "1", "--cold"}});
    EXPECT_EQ(run(p), 0) << p.err();
    EXPECT_FALSE(fs::exists(state() + "/retain_buffer_file"));
    EXPECT_FALSE(fs::exists(state() + "/retain_buffer_file.bak"));
}

TEST_F(RetainTest, ShowReportsCompleteTruncatedAndForeignFiles) {
    run_ok({"--force", "LEVEL_IN=95"});

    std::string report = show();
    EXPECT_NE(report.find("retain_buffer_file       complete, 179 bytes, identity of this build"
                          "  <- restored by the next warm start"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("this build retains 47 variables (135 bytes)"), std::string::npos);
    EXPECT_NE(report.find("values in retain_buffer_file:\n"), std::string::npos) << report;
    EXPECT_NE(report.find("RES0.INSTANCE0.LEVEL_IN     UINT   95\n"), std::string::npos) << report;

    fs::resize_file(state() + "/retain_buffer_file", 100);
    report = show();
    EXPECT_NE(report.find("retain_buffer_file       incomplete (CRC wrong), 100 bytes"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("retain_buffer_file.bak   complete, 179 bytes, identity of this build"
                          "  <- restored"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("values in retain_buffer_file.bak:\n"), std::string::npos) << report;

    report = show({"--id", "00ff"});
    EXPECT_NE(report.find("identity of another build"), std::string::npos) << report;
    EXPECT_NE(report.find("identity of this build: 00ff"), std::string::npos) << report;
    EXPECT_NE(report.find("no file is restorable"), std::string::npos) << report;
    EXPECT_EQ(report.find("values in"), std::string::npos) << report;
}

// ---- retain files of another build -------------------------------------------------------

// Runs of two builds of one program that retain different variables: the fully retained one
// and one that retains only LEVEL_IN and SPARE_1, each with an identity of its own.
struct LayoutTest : RetainTest {
    std::string run_build(const char* lib, const char* id, std::vector<std::string> extra) {
        std::vector<std::string> args{"run", "--module",   lib, "--state-dir", state(), "--id",
                                      id,    "--duration", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        ServiceProcess p(dir.path, {args});
        EXPECT_EQ(run(p), 0) << p.err();
        last_err = p.err();
        return p.out();
    }
    ServiceProcess::Options retain_command(std::vector<std::string> args, const char* lib,
                                           const char* id) {
        args.insert(args.end(), {"--module", lib, "--state-dir", state(), "--id", id});
        return {args};
    }
    static std::string bytes_of(const std::string& file) { return ServiceProcess::read(file); }
};

constexpr const char* kPart = TAVORIN_RETAINED_PART_LIB;
constexpr const char* kFull = TAVORIN_RETAINED_LIB;

TEST_F(LayoutTest, ANewLayoutCarriesWhatStillExistsAndStartsTheRestFromItsInitialValue) {
    run_build(kPart, "aaaa", {"--force", "SPARE_1=4321", "--force", "LEVEL_IN=77"});
    const std::string part_file = bytes_of(state() + "/retain_buffer_file");

    // TOF0.PT is not retained by the first build: the second starts it from its own initial
    // value, the same as a cold start gives it.
    const std::string cold = run_build(kFull, "bbbb", {"--cold", "--trace", "TOF0.PT"});
    const std::string initial_pt = column(cold, 1).front();
    fs::remove_all(state());
    run_build(kPart, "aaaa", {"--force", "SPARE_1=4321", "--force", "LEVEL_IN=77"});

    const std::string out = run_build(
        kFull, "bbbb", {"--trace", "SPARE_1", "--trace", "LEVEL_IN", "--trace", "TOF0.PT"});
    // Columns in table order: LEVEL_IN, SPARE_1, TOF0.PT.
    EXPECT_EQ(column(out, 1).front(), "77") << last_err;
    EXPECT_EQ(column(out, 2).front(), "4321");
    EXPECT_EQ(column(out, 3).front(), initial_pt);
    EXPECT_NE(last_err.find("moved retain_buffer_file, retain_buffer_file.bak (identity aaaa) "
                            "aside to " +
                            state() + "/retain-aaaa with its retain_layout.json"),
              std::string::npos)
        << last_err;
    EXPECT_NE(last_err.find(": carried LEVEL_IN, SPARE_1; initial: OUT_A, OUT_B,"),
              std::string::npos)
        << last_err;
    // The old files are kept as they were, with the layout that describes them.
    EXPECT_EQ(bytes_of(state() + "/retain-aaaa/retain_buffer_file.bak"), part_file);
    EXPECT_NE(bytes_of(state() + "/retain-aaaa/retain_layout.json").find("\"identity\": \"aaaa\""),
              std::string::npos);
    EXPECT_NE(bytes_of(state() + "/retain_layout.json").find("\"identity\": \"bbbb\""),
              std::string::npos);

    // And back: both carried again, nothing from an initial value.
    const std::string back = run_build(kPart, "aaaa", {"--trace", "SPARE_1"});
    EXPECT_EQ(column(back, 1).front(), "4321") << last_err;
    EXPECT_NE(last_err.find(": carried LEVEL_IN, SPARE_1; initial: none"), std::string::npos)
        << last_err;
    EXPECT_TRUE(fs::is_directory(state() + "/retain-bbbb"));
    // A second set of files of one identity gets a directory of its own, never the first's.
    run_build(kFull, "bbbb", {});
    EXPECT_NE(last_err.find("aside to " + state() + "/retain-aaaa-2 with"), std::string::npos)
        << last_err;
    EXPECT_EQ(bytes_of(state() + "/retain-aaaa/retain_buffer_file.bak"), part_file);
}

TEST_F(LayoutTest, ShowListsTheDirectoriesAsideAndRestoreTakesOnlyTheModulesOwn) {
    run_build(kPart, "aaaa", {"--force", "SPARE_1=1111"});
    run_build(kFull, "bbbb", {"--force", "SPARE_1=2222"});

    ServiceProcess show(dir.path, retain_command({"retain", "show"}, kPart, "aaaa"));
    ASSERT_EQ(run(show), 0) << show.err();
    EXPECT_NE(show.out().find("  retain-aaaa  identity aaaa, retain_buffer_file, "
                              "retain_buffer_file.bak, layout known  <- of this build\n"),
              std::string::npos)
        << show.out();

    // Files of another identity are not brought back under this one.
    ServiceProcess foreign(dir.path,
                           retain_command({"retain", "restore", "retain-aaaa"}, kFull, "bbbb"));
    EXPECT_EQ(run(foreign), 2);
    EXPECT_NE(foreign.err().find("holds no retain file of this module (identity bbbb"),
              std::string::npos)
        << foreign.err();
    EXPECT_TRUE(fs::exists(state() + "/retain-aaaa/retain_buffer_file"));

    ServiceProcess restore(dir.path,
                           retain_command({"retain", "restore", "retain-aaaa"}, kPart, "aaaa"));
    ASSERT_EQ(run(restore), 0) << restore.err();
    EXPECT_NE(restore.out().find("(identity bbbb) aside to " + state() + "/retain-bbbb"),
              std::string::npos)
        << restore.out();
    EXPECT_FALSE(fs::exists(state() + "/retain-aaaa"));
    // The values of before the other build's run, not carried ones.
    const std::string out = run_build(kPart, "aaaa", {"--trace", "SPARE_1"});
    EXPECT_EQ(column(out, 1).front(), "1111") << last_err;
    EXPECT_NE(last_err.find("restoring retain_buffer_file"), std::string::npos) << last_err;

    // Nothing to restore while a service runs on the directory.
    ServiceProcess running(dir.path,
                           {{"run", "--module", kPart, "--state-dir", state(), "--id", "aaaa"}});
    ASSERT_TRUE(running.wait_ready(state())) << running.err();
    ServiceProcess busy(dir.path,
                        retain_command({"retain", "restore", "retain-bbbb"}, kFull, "bbbb"));
    EXPECT_EQ(run(busy), 1);
    EXPECT_NE(busy.err().find("is in use by process " + std::to_string(running.pid)),
              std::string::npos)
        << busy.err();
    running.signal(SIGTERM);
    EXPECT_EQ(run(running), 0);
}

TEST_F(RetainTest, AStartSaysWhichFileItRejectedAndWhichItRestores) {
    run_ok({"--force", "SPARE_1=5"});
    run_ok({});
    fs::resize_file(state() + "/retain_buffer_file", 100);
    const auto values = column(run_ok({"--trace", "SPARE_1"}), 1);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), "5");
    EXPECT_NE(last_err.find("tavorin-plc: retain: retain_buffer_file rejected: incomplete (CRC "
                            "wrong), 100 bytes, identity of this build; restoring "
                            "retain_buffer_file.bak\n"),
              std::string::npos)
        << last_err;
}

// ---- the configuration file -------------------------------------------------------------

TEST_F(ServiceTest, TheConfigurationFileActsAsTheCommandLineAndIsOverriddenByIt) {
    const std::string config = dir.path + "/plc.toml";
    std::ofstream(config) << "# test\nstate-dir = \"" << state()
                          << "\"\nduration = 30\ntrace = [\"LEVEL_IN\"]\nforce = "
                             "[\"LEVEL_IN=95\"]\ntrace-format = \"csv\"\n";
    ServiceProcess p(dir.path, {{"run", "--config", config, "--duration", "1"}});
    ASSERT_EQ(run(p), 0) << p.err();  // --duration 1 from the command line, not 30
    EXPECT_EQ(p.out().rfind("tick,RES0.INSTANCE0.LEVEL_IN\n", 0), 0u) << p.out();
    const auto values = column(p.out(), 1);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), "95");
    EXPECT_TRUE(fs::is_directory(state()));
}

TEST_F(ServiceTest, AnUnknownKeyOrABadValueInTheFileExitsTwoNamingFileAndLine) {
    const std::string config = dir.path + "/plc.toml";
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"# test\n\nweb-port = 8080\n", ":3: unknown key web-port"},
        {"cold = true\nrt-priority = 100\n", ":2: bad value for rt-priority"},
        {"trace-format = \"xml\"\n", ":1: bad value for trace-format"},
        // Checked only once the variable catalogue is loaded, still located in the file.
        {"trace = [\"NOPE\"]\n", ":1: unknown variable NOPE"},
        {"\nforce = [\"level_in=70000\"]\n", ":2: LEVEL_IN is UINT: 0..65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(config) << c.text;
        ServiceProcess p(dir.path, {{"run", "--config", config, "--state-dir", state()}});
        EXPECT_EQ(run(p), 2);
        EXPECT_NE(p.err().find("tavorin-plc: " + config + c.message), std::string::npos) << p.err();
    }
}

// Every option `run --help` lists is in the default configuration file, and the file the
// build installs is exactly what the binary prints.
TEST_F(ServiceTest, TheDefaultConfigurationListsEveryOptionOfRun) {
    ServiceProcess help(dir.path, {{"run", "--help"}});
    ASSERT_EQ(run(help), 0);
    ServiceProcess config(dir.path, {{"config"}});
    ASSERT_EQ(run(config), 0);
    const std::string text = config.out();
    std::istringstream lines(help.out());
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("--");
        if (line.rfind("  ", 0) != 0 || at == std::string::npos || at > 6) continue;
        const std::string name = line.substr(at + 2, line.find_first_of(" =", at) - at - 2);
        if (name == "help") continue;
        ++options;
        EXPECT_NE(text.find("\n# " + name + " ="), std::string::npos) << name;
    }
    EXPECT_GT(options, 0);
    EXPECT_EQ(ServiceProcess::read(TAVORIN_DEFAULT_CONFIG), text);

    // Switched on as it stands, every setting that has a value and no tie to another option
    // gives a run that starts (an option without a default is shown without a value).
    std::string enabled;
    std::istringstream settings(text);
    bool tied = false;
    for (std::string line; std::getline(settings, line);) {
        if (line.empty()) tied = false;
        if (line.find("# (only together with") == 0 || line.find("# (not together with") == 0) {
            tied = true;
        }
        if (!tied && line.rfind("# ", 0) == 0 && line.find(" = ") != std::string::npos) {
            enabled += line.substr(2) + "\n";
        }
    }
    std::ofstream(dir.path + "/all.toml") << enabled;
    ServiceProcess p(dir.path, {{"run", "--config", dir.path + "/all.toml", "--state-dir", state(),
                                 "--duration", "1"}});
    EXPECT_EQ(run(p), 0) << p.err();
}

}  // namespace
