// `tavorin-plc ctl` against the running service: it finds the service and its secret in the
// state directory, logs in with a token file off loopback, and reports the service's refusals
// with the command line's own words and exit status.
#include <gtest/gtest.h>

#include "tests/web/web_client.h"

namespace web_test {
namespace {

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
    EXPECT_EQ(f.out, "RES0.INSTANCE0.LEVEL_IN forced to 95\n");

    // Once OUT_A has followed, the first line watch prints shows both.
    ASSERT_TRUE(eventually([] {
        const json v = get(service_->url(), "/api/variables", {{"Cookie", service_->cookie()}}).j();
        return v.is_object() && v["variables"][0]["value"] == true;
    }));
    const Finished w = ctl({"watch", "OUT_A", "LEVEL_IN", "--count", "1"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find(" OUT_A=TRUE LEVEL_IN=95\n"), std::string::npos) << w.out;

    const Finished v = ctl({"vars"});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find("RES0.INSTANCE0.TOF2.PT"), std::string::npos);

    const Finished r = ctl({"release", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "RES0.INSTANCE0.LEVEL_IN released\n");

    const Finished s = ctl({"status"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("running             TRUE"), std::string::npos) << s.out;
    // The task monitor's own section, in words rather than as JSON.
    EXPECT_NE(s.out.find("\ncycle               "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(" ended, last "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("late last "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("task RES0.TASK0     every 20 ms, priority 0: "), std::string::npos)
        << s.out;
    EXPECT_EQ(s.out.find("\"last_us\""), std::string::npos) << s.out;
    EXPECT_EQ(ctl({"log", "--level", "warning"}).status, 0);
}

TEST_F(Ctl, RefusalsReadAsOnTheCommandLine) {
    const Finished web = ctl({"force", "LEVEL_IN=70000"});
    EXPECT_EQ(web.status, 2);
    Scratch dir;
    const Finished cli = run_to_end(dir.path, "cli",
                                    {"run", "--no-http", "--state-dir", (dir.path / "s").string(),
                                     "--force", "LEVEL_IN=70000", "--duration", "1"});
    EXPECT_EQ(cli.status, 2);
    EXPECT_NE(cli.err.find("LEVEL_IN is UINT: 0..65535"), std::string::npos) << cli.err;
    EXPECT_EQ(web.err, cli.err);

    const Finished ambiguous = ctl({"release", "ET"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("ET is ambiguous"), std::string::npos) << ambiguous.err;
    EXPECT_EQ(ctl({"force", "LEVEL_IN"}).status, 2);
}

TEST_F(Ctl, NoServiceIsARuntimeFailure) {
    Scratch dir;
    const Finished f = run_to_end(dir.path, "ctl",
                                  {"ctl", "--state-dir", (dir.path / "none").string(), "--url",
                                   "http://127.0.0.1:1", "status"});
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find("no service answers at http://127.0.0.1:1"), std::string::npos) << f.err;
}

// An operator of the service's group reads the token, not the service's own session file.
TEST_F(Ctl, LogsInWithTheStateDirectorysTokenWithoutTheSessionFile) {
    const fs::path elsewhere = service_->scratch() / "group-view";
    fs::create_directories(elsewhere);
    fs::copy_file(service_->state_dir() / "access-token", elsewhere / "access-token",
                  fs::copy_options::overwrite_existing);
    const Finished f =
        run_to_end(service_->scratch(), "ctl",
                   {"ctl", "--state-dir", elsewhere.string(), "--url", service_->url(), "status"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("running             TRUE"), std::string::npos) << f.out;
}

TEST(CtlOffLoopback, LogsInWithTheTokenFile) {
    Service s({"--http", "0.0.0.0:0", "--insecure-http"});
    ASSERT_TRUE(s.up()) << s.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(s.port());
    const std::string elsewhere = (s.scratch() / "elsewhere").string();  // no secret there
    const Finished refused =
        run_to_end(s.scratch(), "ctl", {"ctl", "--state-dir", elsewhere, "--url", url, "status"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("login required"), std::string::npos) << refused.err;
    const Finished f =
        run_to_end(s.scratch(), "ctl",
                   {"ctl", "--state-dir", elsewhere, "--url", url, "--token-file",
                    (s.state_dir() / "access-token").string(), "force", "OUT_B=TRUE"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "RES0.INSTANCE0.OUT_B forced to TRUE\n");
}

}  // namespace
}  // namespace web_test
