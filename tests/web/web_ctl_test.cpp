// `tavorin-plc ctl` against the running service: it finds the service and its secret in the
// state directory, logs in with a token file off loopback, and reports the service's refusals
// with the command line's own words and exit status.
#include <gtest/gtest.h>

#include "host/web/ctl_command.h"
#include "tests/web/web_client.h"

namespace web_test {
namespace {

// Runs the ctl command to its end and checks its exit status and exact words, then reads variables
// over HTTP to see what the running program did with the request. The Ctl tests share one service,
// started before the first and deleted after the last, so forces and written values carry over
// from test to test. Tests that force a variable therefore release everything before they end. The
// status table is tested by calling its formatter directly, and the login test off loopback starts
// a service of its own because it needs other listen options.
class Ctl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new Service();
        ASSERT_TRUE(service_->up()) << service_->err();
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    // Callers pass just the verb and its operands: ctl({"status"}) runs "ctl --state-dir <dir>
    // status" against the shared service.
    static Finished ctl(std::vector<std::string> args) {
        std::vector<std::string> all = {"ctl", "--state-dir", service_->state_dir().string()};
        all.insert(all.end(), args.begin(), args.end());
        return run_to_end(service_->scratch(), "ctl", all);
    }
    static Service* service_;
};
Service* Ctl::service_ = nullptr;

TEST_F(Ctl, ForcesWatchesAndReleases) {
    const Finished f = ctl({"force", "LEVEL_IN=95"});
    ASSERT_EQ(f.status, 0) << f.err;
    // The short name LEVEL_IN is enough on the command line; the answer gives the full path it was
    // resolved to.
    EXPECT_EQ(f.out, "RES0.INSTANCE0.LEVEL_IN forced to 95\n");

    // Once OUT_A has followed, the first line watch prints shows both.
    ASSERT_TRUE(eventually([] {
        const json v = get(service_->url(), "/api/variables", {{"Cookie", service_->cookie()}}).j();
        // A failed request yields a value that is no object, so that is tested before indexing.
        // The entry is taken by position, not looked up by path, so this relies on the order in
        // which the service lists variables.
        return v.is_object() && v["variables"][0]["value"] == true;
    }));
    // The count makes watch end by itself, which run_to_end needs. The columns are expected in the
    // order of the arguments.
    const Finished w = ctl({"watch", "OUT_A", "LEVEL_IN", "--count", "1"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find(" OUT_A=TRUE LEVEL_IN=95\n"), std::string::npos) << w.out;

    const Finished v = ctl({"vars"});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find("RES0.INSTANCE0.TOF2.PT"), std::string::npos);

    const Finished r = ctl({"release", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so a force left behind by another test would add a line and
    // fail here.
    EXPECT_EQ(r.out, "RES0.INSTANCE0.LEVEL_IN released\n");

    const Finished s = ctl({"status"});
    ASSERT_EQ(s.status, 0) << s.err;
    // The leading newline ties the label to the start of a line, so the same words in the middle
    // of another line do not match.
    EXPECT_NE(s.out.find("\nstate       running\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("\nperiod      20 ms\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("\nsamples     "), std::string::npos) << s.out;
    const Finished j = ctl({"status", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // Parsing without exceptions lets malformed output fail the next assertion, which prints the
    // text.
    const json parsed = json::parse(j.out, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << j.out;
    EXPECT_EQ(parsed["running"], true);
    EXPECT_TRUE(parsed["tick"].is_number());
    // The task monitor's figures, in words rather than as JSON.
    EXPECT_NE(s.out.find("\ncycle"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("\"last_us\""), std::string::npos) << s.out;
    EXPECT_EQ(ctl({"log", "--level", "warning"}).status, 0);
}

// A one-shot write reaches the program once and is never a force: SPARE_1, which the program
// never assigns, keeps it; TMP_1 (:= LEVEL_IN < 100) is assigned again in the next cycle; a
// forced variable is refused and stays forced.
TEST_F(Ctl, WritesOnceWithoutForcing) {
    // Fetches a fresh list on each call, so it can be polled. An unknown path gives a null value,
    // whose "value" is null too and equals none of the expected results, so a poll simply goes on.
    const auto value_of = [](const std::string& path) {
        const json v = get(service_->url(), "/api/variables", {{"Cookie", service_->cookie()}}).j();
        for (const json& e : v["variables"])
            if (e["path"] == path) return e;
        return json();
    };
    const Finished w = ctl({"write", "SPARE_1=4242"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, "RES0.INSTANCE0.SPARE_1 set to 4242 once\n");
    // Polled because the command can return before the new value shows up in the variable list.
    ASSERT_TRUE(eventually([&] { return value_of("RES0.INSTANCE0.SPARE_1")["value"] == 4242; }));
    const json spare = value_of("RES0.INSTANCE0.SPARE_1");
    EXPECT_EQ(spare["forced"], false);
    // Several cycles later it still holds: nothing assigns it.
    const json first = get(service_->url(), "/api/variables", {{"Cookie", service_->cookie()}}).j();
    ASSERT_TRUE(eventually([&] {
        const json now =
            get(service_->url(), "/api/variables", {{"Cookie", service_->cookie()}}).j();
        // The comparison is strict: if the first reading was tick 100, 105 is not enough and 106
        // passes. At least six ticks therefore lie between the two readings.
        return now["tick"].is_number() && first["tick"].is_number() &&
               now["tick"].get<uint32_t>() > first["tick"].get<uint32_t>() + 5;
    }));
    EXPECT_EQ(value_of("RES0.INSTANCE0.SPARE_1")["value"], 4242);

    // The program reads the written value: LEVEL_IN (set only from outside) drives OUT_A.
    ASSERT_EQ(ctl({"write", "LEVEL_IN=95"}).status, 0);
    // LEVEL_IN was only written, yet OUT_A follows it, which shows that the program itself saw the
    // value. The next check rules out that a force did it.
    ASSERT_TRUE(eventually([&] { return value_of("RES0.INSTANCE0.OUT_A")["value"] == true; }));
    EXPECT_EQ(value_of("RES0.INSTANCE0.LEVEL_IN")["forced"], false);
    // TMP_1 is FALSE with LEVEL_IN at 120; a write of TRUE lasts until the next cycle's
    // assignment.
    ASSERT_EQ(ctl({"write", "LEVEL_IN=120"}).status, 0);
    // At 95 TMP_1 was TRUE (95 < 100); at 120 it becomes FALSE. Waiting for that first makes sure
    // the TRUE written next differs from what the program assigns.
    ASSERT_TRUE(eventually([&] { return value_of("RES0.INSTANCE0.TMP_1")["value"] == false; }));
    ASSERT_EQ(ctl({"write", "TMP_1=TRUE"}).status, 0);
    // This reading only marks a point in the sequence. TRUE itself is not checked, since it may
    // already be gone by the time the request is answered.
    const json after_write =
        get(service_->url(), "/api/variables", {{"Cookie", service_->cookie()}}).j();
    ASSERT_TRUE(eventually([&] {
        const json now =
            get(service_->url(), "/api/variables", {{"Cookie", service_->cookie()}}).j();
        // With a marker of 40 the loop waits for 43 or more, so the values checked below are newer
        // than the write.
        return now["seq"].get<uint64_t>() > after_write["seq"].get<uint64_t>() + 2;
    }));
    EXPECT_EQ(value_of("RES0.INSTANCE0.TMP_1")["value"], false);
    EXPECT_EQ(value_of("RES0.INSTANCE0.TMP_1")["forced"], false);

    // Forced stays forced: the write is refused and changes nothing.
    ASSERT_EQ(ctl({"force", "SPARE_2=7"}).status, 0);
    const Finished refused = ctl({"write", "SPARE_2=9"});
    // Status 2 stands for a request that was refused; a service that cannot be reached gives 1, as
    // NoServiceIsARuntimeFailure checks.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "tavorin-plc: RES0.INSTANCE0.SPARE_2 is forced: a write would not reach the "
              "program; release it first, or force the new value\n");
    EXPECT_EQ(value_of("RES0.INSTANCE0.SPARE_2")["forced"], true);
    // forced_value is text while value is a number, hence "7" here and 7 below. Only value is
    // polled, because it changes once the force has reached the program.
    EXPECT_EQ(value_of("RES0.INSTANCE0.SPARE_2")["forced_value"], "7");
    ASSERT_TRUE(eventually([&] { return value_of("RES0.INSTANCE0.SPARE_2")["value"] == 7; }));

    // Neither a missing value nor a number that SPARE_3 cannot take is accepted.
    EXPECT_EQ(ctl({"write", "SPARE_3"}).status, 2);
    EXPECT_EQ(ctl({"write", "SPARE_3=70000"}).status, 2);
    // Releasing undoes only forces. LEVEL_IN was written, so it keeps 120 until it is written
    // again, and needs its own reset for the tests that follow.
    ASSERT_EQ(ctl({"release", "--all"}).status, 0);
    ASSERT_EQ(ctl({"write", "LEVEL_IN=0"}).status, 0);
}

// Naming one variable that is not forced is an error, while --all with nothing to release
// succeeds. The second half holds only if no earlier test left a force standing.
TEST_F(Ctl, ReleasingWhatIsNotForcedSaysSo) {
    const Finished r = ctl({"release", "SPARE_3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tavorin-plc: RES0.INSTANCE0.SPARE_3 is not forced: nothing to release\n");
    const Finished all = ctl({"release", "--all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "nothing was forced\n");
}

TEST_F(Ctl, RefusalsReadAsOnTheCommandLine) {
    const Finished web = ctl({"force", "LEVEL_IN=70000"});
    EXPECT_EQ(web.status, 2);
    // The same bad value goes in twice, once through the service and once as a start option of
    // run. The run gets a scratch directory of its own to stay apart from the shared service.
    Scratch dir;
    const Finished cli = run_to_end(dir.path, "cli",
                                    {"run", "--no-http", "--state-dir", (dir.path / "s").string(),
                                     "--force", "LEVEL_IN=70000", "--duration", "1"});
    EXPECT_EQ(cli.status, 2);
    EXPECT_NE(cli.err.find("LEVEL_IN is UINT: 0..65535"), std::string::npos) << cli.err;
    // Comparing the two error texts in full keeps both ways in agreement; a change to the wording
    // of one alone fails here.
    EXPECT_EQ(web.err, cli.err);

    // A short name must match a single variable. ET fits more than one, so the command refuses it
    // instead of picking one.
    const Finished ambiguous = ctl({"release", "ET"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("ET is ambiguous"), std::string::npos) << ambiguous.err;
    EXPECT_EQ(ctl({"force", "LEVEL_IN"}).status, 2);
}

TEST_F(Ctl, NoServiceIsARuntimeFailure) {
    Scratch dir;
    // The URL is given outright and the state directory was never created, so the command has
    // nothing to find there and must fail on the connection. Port 1 is used because normally
    // nothing listens on it.
    const Finished f = run_to_end(dir.path, "ctl",
                                  {"ctl", "--state-dir", (dir.path / "none").string(), "--url",
                                   "http://127.0.0.1:1", "status"});
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find("no service answers at http://127.0.0.1:1"), std::string::npos) << f.err;
}

// An operator of the service's group reads the token, not the service's own session file.
TEST_F(Ctl, LogsInWithTheStateDirectorysTokenWithoutTheSessionFile) {
    // Only access-token is copied, so a login from this directory cannot lean on any other file of
    // the real state directory. Overwriting lets the copy succeed even if the file is already
    // there.
    const fs::path elsewhere = service_->scratch() / "group-view";
    fs::create_directories(elsewhere);
    fs::copy_file(service_->state_dir() / "access-token", elsewhere / "access-token",
                  fs::copy_options::overwrite_existing);
    const Finished f =
        run_to_end(service_->scratch(), "ctl",
                   {"ctl", "--state-dir", elsewhere.string(), "--url", service_->url(), "status"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("state       running"), std::string::npos) << f.out;
}

// The table shows the cycle and task figures when the service has them, and leaves them out
// when it has not.
TEST(CtlStatusTable, ShowsCycleAndTaskFiguresWhenPresent) {
    // Holds no cycle, tasks, modbus or retain entry. The table must then drop the lines for cycle,
    // tasks and retain, but still print modbus as off.
    json s = {{"running", true},
              {"tick", 812},
              {"tick_period_ms", 20.0},
              {"identity", "ab12"},
              {"samples_received", 9},
              {"samples_lost", 1},
              {"samples_per_second", 50.0},
              {"clients", 1},
              {"max_clients", 32},
              {"log_messages", 3},
              {"log_lost", 0}};
    const std::string plain = tavorin::status_table(s, "http://127.0.0.1:8080");
    // Compared as a whole, so an extra line, a changed column width or another number format
    // fails: the period 20.0 prints as 20, the rate as 50.0.
    EXPECT_EQ(plain,
              "service     http://127.0.0.1:8080\n"
              "state       running\n"
              "tick        812\n"
              "period      20 ms\n"
              "identity    ab12\n"
              "samples     9 received, 1 lost, 50.0 per second\n"
              "clients     1 of 32 streams\n"
              "log         3 messages, 0 lost\n"
              "modbus      off\n");
    // The same object is extended, so the second table differs only through these entries.
    // Fractional times print with three decimals (12.5 becomes 12.500), while the whole number 300
    // stays as it is.
    s["cycle"] = {{"count", 812},       {"last_us", 12.5},     {"min_us", 10.0},
                  {"max_us", 90.25},    {"mean_us", 13.0},     {"mean_1s_us", 12.75},
                  {"late_max_us", 300}, {"late_last_us", 4.5}, {"overruns", 2}};
    s["tasks"] = json::array({{{"name", "TASK0"},
                               {"resource", "RES0"},
                               {"interval_ms", 20},
                               {"priority", 0},
                               {"runs", 812},
                               {"last_us", 12.5},
                               {"min_us", 10.0},
                               {"max_us", 90.25},
                               {"mean_us", 13.0},
                               {"mean_1s_us", 12.75},
                               {"overruns", 2}}});
    // The expected line names exceptions before requests, the reverse of the order here, because a
    // json object keeps its keys sorted.
    s["modbus"] = {{"requests", 5}, {"exceptions", 0}};
    // With last_error null the expected line ends right after the failure count.
    s["retain"] = {
        {"last_good_save", "2026-12-26T04:01:02.345Z"}, {"failures", 0}, {"last_error", nullptr}};
    const std::string full = tavorin::status_table(s, "http://127.0.0.1:8080");
    EXPECT_NE(full.find("\ncycle       812 cycles; last 12.500  min 10.000  max 90.250  mean "
                        "13.000  mean 1 s 12.750 us\n"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find("\nlate start  last 4.500  max 300 us\n"), std::string::npos) << full;
    EXPECT_NE(full.find("\noverruns    2\n"), std::string::npos) << full;
    // Only the start of the task row is checked: name, resource and interval with their padding.
    EXPECT_NE(full.find("  TASK0        RES0         20 ms"), std::string::npos) << full;
    EXPECT_NE(full.find("\nmodbus      exceptions 0, requests 5\n"), std::string::npos) << full;
    EXPECT_NE(full.find("\nretain      last good save 2026-12-26T04:01:02.345Z, 0 failures\n"),
              std::string::npos)
        << full;
}

TEST(CtlOffLoopback, LogsInWithTheTokenFile) {
    // Port 0 lets the system choose a free port, which is why the URL is built from s.port()
    // afterwards.
    Service s({"--http", "0.0.0.0:0", "--insecure-http"});
    ASSERT_TRUE(s.up()) << s.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(s.port());
    const std::string elsewhere = (s.scratch() / "elsewhere").string();  // no secret there
    const Finished refused =
        run_to_end(s.scratch(), "ctl", {"ctl", "--state-dir", elsewhere, "--url", url, "status"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("login required"), std::string::npos) << refused.err;
    // The state directory is still the missing one, so the token can come only from the file named
    // here. A force is used because it shows that the login also allows changes, not just reading.
    const Finished f =
        run_to_end(s.scratch(), "ctl",
                   {"ctl", "--state-dir", elsewhere, "--url", url, "--token-file",
                    (s.state_dir() / "access-token").string(), "force", "OUT_B=TRUE"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "RES0.INSTANCE0.OUT_B forced to TRUE\n");
}

}  // namespace
}  // namespace web_test
