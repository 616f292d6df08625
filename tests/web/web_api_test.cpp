// The web debugger's API against the running service: every endpoint, the errors and their
// messages, the live streams, and who may change what.
#include <gtest/gtest.h>

#include "tests/web/web_client.h"

namespace web_test {
namespace {

constexpr const char* kLevel = "RES0.INSTANCE0.LEVEL_IN";
constexpr const char* kOutA = "RES0.INSTANCE0.OUT_A";

// GoogleTest runs SetUpTestSuite once for each suite, and the two derived classes are suites of
// their own, so each gets a fresh service through the one static pointer. Within a suite the tests
// share that service and whatever state it holds; that is why TearDown has to undo the forces.
class WebApi : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new Service({"--stream-hz", "50"});
        ASSERT_TRUE(service_->up()) << service_->err();
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    // Runs after a failed ASSERT as well. Without it a force left by one test would break those
    // that expect LEVEL_IN to be unforced.
    void TearDown() override { post(url(), "/api/release", R"({"all": true})", session()); }

    static const std::string& url() { return service_->url(); }
    static httplib::Headers session() { return {{"Cookie", service_->cookie()}}; }

    // Fetches the whole list anew at each call, so it can be polled. A path that is not there
    // gives a JSON null; indexing that temporary yields another null, so a poll on is_number or ==
    // just sees false, while get<bool> on it throws.
    static json variable(const std::string& path) {
        const json vars = get(url(), "/api/variables", session()).j();
        for (const json& v : vars.at("variables"))
            if (v.at("path") == path) return v;
        return nullptr;
    }
    // The login cookie the access token hands out, as "name=value".
    static std::string login_cookie() {
        // The login reply sets more than one cookie under the same header name, so the headers are
        // walked and the name prefix picks the one that outlives restarts.
        const Reply r = post(url(), "/api/login", json{{"token", service_->token()}}.dump());
        for (const auto& [name, value] : r.headers)
            if (name == "Set-Cookie" && value.rfind("tavorin_login_", 0) == 0)
                return value.substr(0, value.find(';'));
        ADD_FAILURE() << "no login cookie: " << r.body;
        return "";
    }
    static Reply force(const std::string& body) {
        return post(url(), "/api/force", body, session());
    }

    static Service* service_;
};
Service* WebApi::service_ = nullptr;

TEST_F(WebApi, StatusReportsTheRunningPlc) {
    // The first samples take a moment to arrive. The 20 ms tick makes 50 cycles a second, so more
    // than 10 samples a second leaves room for a loaded machine. is_object comes first because a
    // failed request may give no object to index.
    ASSERT_TRUE(eventually([&] {
        const json s = get(url(), "/api/status", session()).j();
        return s.is_object() && s["running"] == true && s["tick"].is_number() &&
               s["samples_per_second"].get<double>() > 10;
    })) << get(url(), "/api/status", session()).body;
    const json s = get(url(), "/api/status", session()).j();
    EXPECT_EQ(s["tick_period_ms"], 20.0);
    EXPECT_EQ(s["identity"].get<std::string>().size(), 64u);
    EXPECT_TRUE(s["samples_lost"].is_number());
    EXPECT_EQ(s["max_clients"], 32);
    EXPECT_EQ(s["traced"], 47) << "a small program is traced whole";
}

TEST_F(WebApi, StatusCarriesTheCycleAndTaskFigures) {
    // contains has to come before the index: s is const, and a const json must not be indexed with
    // a missing key. More than 5 cycles give the minimum, maximum and mean something to work on.
    ASSERT_TRUE(eventually([&] {
        const json s = get(url(), "/api/status", session()).j();
        return s.is_object() && s.contains("cycle") && s["cycle"]["count"].get<uint64_t>() > 5;
    })) << get(url(), "/api/status", session()).body;
    const json s = get(url(), "/api/status", session()).j();
    const json& c = s["cycle"];
    for (const char* key : {"count", "last_us", "min_us", "max_us", "mean_us", "mean_1s_us",
                            "late_max_us", "late_last_us", "overruns"})
        EXPECT_TRUE(c[key].is_number()) << key << " in " << c;
    EXPECT_GT(c["max_us"].get<double>(), 0.0);
    EXPECT_LE(c["min_us"].get<double>(), c["max_us"].get<double>());
    ASSERT_EQ(s["tasks"].size(), 1u) << s["tasks"];
    const json& t = s["tasks"][0];
    EXPECT_EQ(t["name"], "TASK0");
    EXPECT_EQ(t["resource"], "RES0");
    EXPECT_EQ(t["interval_ms"], 20.0);
    EXPECT_EQ(t["priority"], 0);
    EXPECT_GT(t["runs"].get<uint64_t>(), 0u);
    for (const char* key : {"last_us", "min_us", "max_us", "mean_us", "mean_1s_us", "overruns"})
        EXPECT_TRUE(t[key].is_number()) << key << " in " << t;
}

// /metrics opens with the metrics token alone: not with none, a wrong one, the access token
// (which can force), or a logged-in session.
TEST_F(WebApi, MetricsTakeOnlyTheMetricsToken) {
    // Takes the 64 digits and leaves out whatever follows them in the file, since a newline in a
    // header value would spoil the request.
    const std::string metrics =
        test_kit::read_file(service_->state_dir() / "metrics-token").substr(0, 64);
    ASSERT_EQ(metrics.find_first_not_of("0123456789abcdef"), std::string::npos) << metrics;
    EXPECT_NE(metrics, service_->token());
    // Four of the refused rows come close: the access token, a session, 64 hex digits of the wrong
    // value, and the right token under the scheme Basic. Just the last row pairs Bearer with the
    // metrics token.
    const struct {
        const char* what;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", {}, 401},
        {"the access token", {{"Authorization", "Bearer " + service_->token()}}, 401},
        {"a session", session(), 401},
        {"a wrong token", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
        {"the metrics token as Basic", {{"Authorization", "Basic " + metrics}}, 401},
        {"the metrics token", {{"Authorization", "Bearer " + metrics}}, 200},
    };
    for (const auto& c : cases) {
        const Reply r = get(url(), "/metrics", c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // The refusals are JSON with a code, while the 200 carries plain text, so the code is read
        // from the refusals alone.
        if (c.status == 401) {
            EXPECT_EQ(r.j().value("code", ""), "metrics-token-required") << c.what;
        }
    }
    const Reply r = get(url(), "/metrics", {{"Authorization", "Bearer " + metrics}});
    EXPECT_EQ(r.header("Content-Type").rfind("text/plain", 0), 0u) << r.header("Content-Type");
    // The newline within a text ties it to its neighbour: the first demands the value line right
    // after its TYPE line, and a leading newline demands that the name starts a line instead of
    // standing inside a comment line.
    for (const char* line :
         {"# TYPE tavorin_cycles_total counter\ntavorin_cycles_total ",
          "# TYPE tavorin_cycle_duration_seconds histogram\n",
          "tavorin_cycle_duration_seconds_bucket{le=\"+Inf\"} ",
          "tavorin_cycle_duration_seconds_sum ", "tavorin_cycle_duration_seconds_count ",
          "\ntavorin_cycle_overruns_total ", "\ntavorin_samples_lost_total ",
          "tavorin_task_runs_total{resource=\"RES0\",task=\"TASK0\"} "})
        EXPECT_NE(r.body.find(line), std::string::npos) << line << " in\n" << r.body;
    // Buckets are cumulative: the +Inf bucket equals the count.
    const auto value_after = [&](const std::string& key) {
        // stod reads the number after the key and stops at the end of the line. A missing key
        // gives -1, so two missing ones would compare equal; the loop above has already asked for
        // both lines.
        const auto at = r.body.find(key);
        return at == std::string::npos ? -1.0 : std::stod(r.body.substr(at + key.size()));
    };
    EXPECT_EQ(value_after("tavorin_cycle_duration_seconds_bucket{le=\"+Inf\"} "),
              value_after("tavorin_cycle_duration_seconds_count "));
}

TEST_F(WebApi, VariablesListsEveryVariableTracedWithItsValue) {
    ASSERT_TRUE(eventually([&] { return variable(kLevel)["value"].is_number(); }));
    const json vars = get(url(), "/api/variables", session()).j().at("variables");
    ASSERT_EQ(vars.size(), 47u);
    for (const json& v : vars) EXPECT_TRUE(v["traced"].get<bool>()) << v["path"];
    const json pt = vars.at(31);
    EXPECT_EQ(pt["path"], "RES0.INSTANCE0.TOF2.PT");
    EXPECT_EQ(pt["instance"], "RES0.INSTANCE0.TOF2");
    EXPECT_EQ(pt["name"], "TOF2.PT");
    EXPECT_EQ(pt["type"], "TIME");
    EXPECT_EQ(pt["text"], "T#50ms");
    EXPECT_EQ(pt["value"], "T#50ms");  // a TIME travels as IEC text
    EXPECT_EQ(vars.at(4)["type"], "UINT");
    EXPECT_FALSE(vars.at(4)["forced"].get<bool>());
}

TEST_F(WebApi, VariablesTakeAFilterAndAPage) {
    const json all = get(url(), "/api/variables", session()).j();
    EXPECT_EQ(all.at("total"), 47);
    EXPECT_EQ(all.at("offset"), 0);
    // tof*.q matches TOF0.Q, TOF1.Q and TOF2.Q, so total is 3; offset 1 skips TOF0.Q and limit 1
    // stops before TOF2.Q.
    const json page = get(url(), "/api/variables?match=tof*.q&offset=1&limit=1", session()).j();
    EXPECT_EQ(page.at("total"), 3);
    EXPECT_EQ(page.at("offset"), 1);
    ASSERT_EQ(page.at("variables").size(), 1u);
    EXPECT_EQ(page.at("variables").at(0).at("path"), "RES0.INSTANCE0.TOF1.Q");
    EXPECT_TRUE(page.at("variables").at(0).contains("traced"));
}

TEST_F(WebApi, ForceAndReleaseChangeTheForcedState) {
    // The name is given in lower case and without its path, and the reply spells it out in full.
    // The value went in as a number and comes back as text.
    const Reply r = force(R"({"name": "level_in", "value": 95})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.j()["forced"], kLevel);
    EXPECT_EQ(r.j()["value"], "95");
    // The reply to a force may come before a sample shows the new value, hence the polling; the
    // same goes for TOF2.PT below.
    EXPECT_TRUE(eventually([&] { return variable(kLevel)["value"] == 95; }));
    EXPECT_EQ(variable(kLevel)["forced_value"], "95");

    // IEC text is taken as the command line takes it.
    ASSERT_EQ(force(R"({"name": "TOF2.PT", "value": "T#200ms"})").status, 200);
    EXPECT_TRUE(
        eventually([&] { return variable("RES0.INSTANCE0.TOF2.PT")["value"] == "T#200ms"; }));

    const Reply one = post(url(), "/api/release", R"({"name": "TOF2.PT"})", session());
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.j()["released"], json::array({"RES0.INSTANCE0.TOF2.PT"}));
    EXPECT_FALSE(variable("RES0.INSTANCE0.TOF2.PT")["forced"].get<bool>());
    // Releasing one keeps the others forced and everything traced.
    EXPECT_TRUE(variable(kLevel)["forced"].get<bool>());

    const Reply all = post(url(), "/api/release", R"({"all": true})", session());
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.j()["released"], json::array({kLevel}));
    const json after = variable(kLevel);
    EXPECT_FALSE(after["forced"].get<bool>());
    EXPECT_TRUE(after["traced"].get<bool>());
}

TEST_F(WebApi, StreamShowsOutAFollowLevelInAndFallAfterItsOffDelay) {
    // Opened before the force, so that the stream has the rise itself and not just the state after
    // it.
    StreamReader stream(url(), "/api/stream?vars=OUT_A,LEVEL_IN,TOF2.ET", session());
    ASSERT_EQ(force(R"({"name": "LEVEL_IN", "value": 95})").status, 200);
    // Stays outside the lambda, which sets it back to 0 at each call and leaves it at the first
    // sample with both OUT_A TRUE and LEVEL_IN 95. The second search starts there: LEVEL_IN may
    // have been 0 and OUT_A FALSE before the rise too, and such a sample would pass for the fall.
    std::size_t rose = 0;
    ASSERT_TRUE(stream.wait_for([&](const auto& events) {
        for (rose = 0; rose < events.size(); ++rose) {
            const auto& e = events[rose];
            if (e.name == "sample" && e.data["values"][kOutA] == true &&
                e.data["values"][kLevel] == 95)
                return true;
        }
        return false;
    })) << "OUT_A never TRUE with LEVEL_IN 95";

    // Taken before the request goes out, so the span measured below includes the time the request
    // took. It is the system clock because t in a sample counts milliseconds since the epoch.
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(force(R"({"name": "LEVEL_IN", "value": 0})").status, 200);
    json fall;
    ASSERT_TRUE(stream.wait_for([&](const auto& events) {
        for (std::size_t i = rose; i < events.size(); ++i)
            if (events[i].name == "sample" && events[i].data["values"][kLevel] == 0 &&
                events[i].data["values"][kOutA] == false) {
                fall = events[i].data;
                return true;
            }
        return false;
    })) << "OUT_A never fell";
    // It falls once the timer ran out its 50 ms, not at once.
    EXPECT_EQ(fall["values"]["RES0.INSTANCE0.TOF2.ET"],
              "T#50ms");  // IEC text, as the page shows it
    const auto since_force =
        fall["t"].get<int64_t>() -
        std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    // The bound lies 10 ms under the 50 ms of TOF2.PT, yet above the 20 ms of one cycle.
    EXPECT_GE(since_force, 40);
}

TEST_F(WebApi, EachStreamClientReceivesExactlyItsVariables) {
    StreamReader a(url(), "/api/stream?vars=OUT_A,level_in", session());
    StreamReader b(url(), "/api/stream?vars=TOF2.PT", session());
    const auto enough = [](const auto& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.name == "sample"; }) >= 5;
    };
    ASSERT_TRUE(a.wait_for(enough));
    ASSERT_TRUE(b.wait_for(enough));
    // Collects the keys into a set, which ignores their order; the comparison is for equality, so
    // an extra variable fails as surely as a missing one.
    const auto keys = [](const json& values) {
        std::set<std::string> k;
        for (auto it = values.begin(); it != values.end(); ++it) k.insert(it.key());
        return k;
    };
    for (const json& s : a.samples())
        EXPECT_EQ(keys(s["values"]), (std::set<std::string>{kOutA, kLevel}));
    for (const json& s : b.samples())
        EXPECT_EQ(keys(s["values"]), (std::set<std::string>{"RES0.INSTANCE0.TOF2.PT"}));
    EXPECT_EQ(a.events().front().name, "hello");
}

// As the page scrolls: one stream, its variables replaced by POSTs, never reconnected.
TEST_F(WebApi, AStreamChangesItsVariablesWithoutAReconnect) {
    // Starts with no variables at all; the id that the later POSTs need is handed out in the hello
    // event, so nothing can be subscribed before that has come.
    StreamReader s(url(), "/api/stream?subscribe=none", session());
    std::string id;
    ASSERT_TRUE(s.wait_for([&](const auto& events) {
        if (events.empty() || events.front().name != "hello") return false;
        id = events.front().data.value("stream", "");
        return true;
    }));
    EXPECT_EQ(s.events().front().data["vars"], json::array());
    EXPECT_GE(id.size(), 32u) << "an unguessable id";
    // The last page is empty on purpose: dropping every variable must keep the stream alive, with
    // samples whose values object has no keys.
    const std::vector<std::vector<std::string>> pages = {
        {kLevel}, {kOutA, "RES0.INSTANCE0.TOF2.PT"}, {}};
    for (const auto& page : pages) {
        const std::size_t from = s.events().size();  // the stream may announce before the answer
        const Reply r = post(url(), "/api/stream/subscription",
                             json{{"stream", id}, {"vars", page}}.dump(), session());
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.j(), (json{{"stream", id}, {"vars", page.size()}}));
        // Set by the lambda to the first subscribed event at or after from. Events before from
        // belong to the page before, and their subscribed event would otherwise be found again.
        std::size_t announced = 0;
        ASSERT_TRUE(s.wait_for([&](const auto& events) {
            for (announced = from; announced < events.size(); ++announced)
                if (events[announced].name == "subscribed") break;
            if (announced == events.size()) return false;
            return std::count_if(events.begin() + static_cast<std::ptrdiff_t>(announced),
                                 events.end(),
                                 [](const auto& e) { return e.name == "sample"; }) >= 3;
        })) << "no subscribed event and samples after it";
        // A copy taken once, because the reader keeps adding events meanwhile; announced is still
        // valid in it, as events are added at the end.
        const auto events = s.events();
        EXPECT_EQ(events[announced].data["vars"], json(page));
        for (std::size_t i = announced + 1; i < events.size(); ++i) {
            if (events[i].name != "sample") continue;
            std::vector<std::string> keys;
            for (auto it = events[i].data["values"].begin(); it != events[i].data["values"].end();
                 ++it) {
                keys.push_back(it.key());
                EXPECT_FALSE(it.value().is_null()) << it.key() << " in " << events[i].data;
            }
            // Compares the order too, so a page has to list its paths in the order in which the
            // JSON object yields them: OUT_A before TOF2.PT.
            EXPECT_EQ(keys, page);
        }
    }
}

TEST_F(WebApi, StreamKeepsToItsRate) {
    // Five a second means gaps of 200 ms, and six samples have five gaps: 1000 ms. The bound of
    // 900 allows for the clock being started after the stream was opened.
    StreamReader s(url(), "/api/stream?vars=OUT_A&hz=5", session());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.wait_for([](const auto& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.name == "sample"; }) >= 6;
    }));
    // Six events at five a second take a second at least, whatever the load.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // Samples are skipped, not queued: the sequence numbers jump.
    const auto samples = s.samples();
    // Six samples in a row without a gap would span 5 numbers, for example 10 to 15; a span above
    // the count of samples can come about just when some were left out.
    EXPECT_GT(samples.back()["seq"].get<uint64_t>() - samples.front()["seq"].get<uint64_t>(),
              samples.size());
}

struct BadRequest {
    const char* what;
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* error;           // a part of the message
    // Left null, the code follows from the status: not-found for 404, otherwise bad-input. The
    // unknown stream is the row that sets its own, a 404 that is not a missing route.
    const char* code = nullptr;  // when not the usual one of its status
};

class WebApiErrors : public WebApi, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(WebApiErrors, AreRefusedWithTheirMessage) {
    const BadRequest& c = GetParam();
    const Reply r = std::string(c.method) == "GET" ? get(url(), c.path, session())
                                                   : post(url(), c.path, c.body, session());
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.j().value("code", ""), c.code            ? c.code
                                       : c.status == 404 ? "not-found"
                                                         : "bad-input")
        << r.body;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.body;
    // Checked after every row, whatever its endpoint. In the row with the duplicate name, a parser
    // that keeps the last value would have forced LEVEL_IN to 1.
    EXPECT_FALSE(variable(kLevel)["forced"].get<bool>());
}

// The lambda at the end turns what into the test name, so it must be unique and made of letters,
// digits and underscores. subscription_unknown_variable names a stream that does not exist either
// and yet gets the 400 for the variable, so the variables are looked at before the stream. 70000
// and -1 lie on either side of the UINT range 0..65535, and 9.5 lies inside it without being
// whole.
INSTANTIATE_TEST_SUITE_P(
    Table, WebApiErrors,
    ::testing::Values(
        BadRequest{"not_json", "POST", "/api/force", "{name:", 400, "not valid JSON"},
        BadRequest{"not_object", "POST", "/api/force", "[1]", 400, "JSON object"},
        BadRequest{"unknown", "POST", "/api/force", R"({"name": "NOPE", "value": 1})", 400,
                   "unknown variable NOPE"},
        BadRequest{"ambiguous", "POST", "/api/force", R"({"name": "Q", "value": true})", 400,
                   "Q is ambiguous: RES0.INSTANCE0.TOF0.Q, RES0.INSTANCE0.TOF1.Q"},
        BadRequest{"out_of_range", "POST", "/api/force", R"({"name": "LEVEL_IN", "value": 70000})",
                   400, "LEVEL_IN is UINT: 0..65535"},
        BadRequest{"negative", "POST", "/api/force", R"({"name": "LEVEL_IN", "value": -1})", 400,
                   "LEVEL_IN is UINT: 0..65535"},
        BadRequest{"fraction", "POST", "/api/force", R"({"name": "LEVEL_IN", "value": 9.5})", 400,
                   "LEVEL_IN is UINT"},
        BadRequest{"bad_text", "POST", "/api/force", R"({"name": "LEVEL_IN", "value": "lots"})",
                   400, "LEVEL_IN is UINT"},
        BadRequest{"bad_time", "POST", "/api/force", R"({"name": "TOF2.PT", "value": "T#x"})", 400,
                   "TOF2.PT is TIME"},
        BadRequest{"no_value", "POST", "/api/force", R"({"name": "LEVEL_IN"})", 400,
                   "\"value\" is missing"},
        BadRequest{"null_value", "POST", "/api/force", R"({"name": "LEVEL_IN", "value": null})",
                   400, "\"value\" must be"},
        BadRequest{"no_name", "POST", "/api/force", R"({"value": 1})", 400, "\"name\""},
        BadRequest{"write_unknown", "POST", "/api/write", R"({"name": "NOPE", "value": 1})", 400,
                   "NOPE"},
        BadRequest{"write_out_of_range", "POST", "/api/write",
                   R"({"name": "LEVEL_IN", "value": 70000})", 400, "LEVEL_IN is UINT: 0..65535"},
        BadRequest{"write_no_value", "POST", "/api/write", R"({"name": "LEVEL_IN"})", 400,
                   "\"value\" is missing"},
        BadRequest{"variables_offset", "GET", "/api/variables?offset=-1", "", 400, "offset -1"},
        BadRequest{"variables_limit", "GET", "/api/variables?limit=many", "", 400, "limit many"},
        BadRequest{"release_nothing", "POST", "/api/release", "{}", 400, "\"all\": true"},
        BadRequest{"release_unknown", "POST", "/api/release", R"({"name": "NOPE"})", 400,
                   "unknown variable NOPE"},
        BadRequest{"stream_unknown", "GET", "/api/stream?vars=OUT_A,NOPE", "", 400,
                   "unknown variable NOPE"},
        BadRequest{"stream_rate", "GET", "/api/stream?hz=51", "", 400, "hz must be 1..50"},
        BadRequest{"stream_subscribe", "GET", "/api/stream?subscribe=all", "", 400,
                   "subscribe must be none"},
        BadRequest{"subscription_unknown_stream", "POST", "/api/stream/subscription",
                   R"({"stream": "0123", "vars": ["OUT_A"]})", 404, "no live stream 0123",
                   "unknown-stream"},
        BadRequest{"subscription_unknown_variable", "POST", "/api/stream/subscription",
                   R"({"stream": "0123", "vars": ["OUT_A", "NOPE"]})", 400,
                   "unknown variable NOPE"},
        BadRequest{"subscription_no_vars", "POST", "/api/stream/subscription",
                   R"({"stream": "0123"})", 400, "\"vars\" must be"},
        BadRequest{"log_level", "GET", "/api/log?level=loud", "", 400, "level loud"},
        BadRequest{"log_since", "GET", "/api/log?since=x", "", 400, "since x"},
        BadRequest{"no_route", "GET", "/api/nothing", "", 404, "no such resource"},
        // Two values for one key: which one counts would be up to the parser.
        BadRequest{"duplicate_key", "POST", "/api/force",
                   R"({"name": "OUT_A", "value": 1, "name": "LEVEL_IN"})", 400,
                   "duplicate key \"name\""},
        BadRequest{"duplicate_nested_key", "POST", "/api/force",
                   R"({"name": "LEVEL_IN", "value": 95, "x": {"a": 1, "a": 2}})", 400,
                   "duplicate key \"a\""}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(WebApi, ABodyOver64KiBIsRefused) {
    // The padding alone is 71680 bytes, above the 65536 of 64 KiB. The rest is a valid force, so
    // LEVEL_IN would end up forced if the size were not checked.
    const std::string big =
        R"({"name": "LEVEL_IN", "value": 95, "pad": ")" + std::string(70 * 1024, 'x') + "\"}";
    const Reply r = force(big);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.j().value("code", ""), "body-too-large") << r.body;
    EXPECT_NE(r.error().find("64 KiB"), std::string::npos) << r.body;
    EXPECT_FALSE(variable(kLevel)["forced"].get<bool>());
}

// Requests that would force LEVEL_IN if they were let through.
// In the headers, SECRET stands for this start's session cookie, WRONG for a session cookie
// of another start, LOGIN for the login cookie (which outlives restarts).
struct Intruder {
    const char* what;
    httplib::Headers headers;
    const char* type;
    int status;
    const char* code;
    const char* error;
};

class WebApiIntruders : public WebApi, public ::testing::WithParamInterface<Intruder> {};

TEST_P(WebApiIntruders, ChangeNothing) {
    const Intruder& c = GetParam();
    httplib::Headers h = c.headers;
    const std::string cookie = service_->cookie();
    // Replaces the first occurrence and leaves the text as it is when the word is missing, so a
    // header without placeholders goes through unchanged.
    const auto put = [](std::string& text, const std::string& word, const std::string& value) {
        if (const auto at = text.find(word); at != std::string::npos)
            text.replace(at, word.size(), value);
    };
    for (auto& [k, v] : h) {
        put(v, "SECRET", cookie);
        // Keeps the cookie's name and the equals sign and puts 00 for the value, so the service
        // finds its cookie with a secret that does not fit.
        put(v, "WRONG", cookie.substr(0, cookie.find('=') + 1) + "00");
        // login_cookie makes a request of its own, so it is called just for the rows that need it.
        if (v.find("LOGIN") != std::string::npos) put(v, "LOGIN", login_cookie());
    }
    const Reply r = post(url(), "/api/force", R"({"name": "LEVEL_IN", "value": 95})", h, c.type);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.j().value("code", ""), c.code) << r.body;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.body;
    EXPECT_FALSE(variable(kLevel)["forced"].get<bool>());
}

// The rows also show which check wins when several would refuse. cross_origin_text has no cookie
// and the wrong type, yet gets 403 for its Origin and neither 401 nor 415; text_with_cookie passes
// the login and then fails on the type. A bad session secret alone gives 401, but together with a
// login cookie it gives 403 session-expired.
INSTANTIATE_TEST_SUITE_P(
    Table, WebApiIntruders,
    ::testing::Values(
        Intruder{"no_cookie", {}, "application/json", 401, "login-required", "login required"},
        Intruder{"wrong_cookie",
                 {{"Cookie", "WRONG"}},
                 "application/json",
                 401,
                 "login-required",
                 "login required"},
        // What a form or a no-cors fetch of another page sends: no cookie, text/plain.
        Intruder{"cross_origin_text",
                 {{"Origin", "http://evil.example"}},
                 "text/plain",
                 403,
                 "foreign-origin",
                 "Origin"},
        Intruder{"cross_origin_with_cookie",
                 {{"Origin", "http://evil.example"}, {"Cookie", "SECRET"}},
                 "application/json",
                 403,
                 "foreign-origin",
                 "Origin http://evil.example"},
        Intruder{"cross_site_fetch",
                 {{"Sec-Fetch-Site", "cross-site"}, {"Cookie", "SECRET"}},
                 "application/json",
                 403,
                 "cross-site",
                 "another site"},
        Intruder{"rebound_host",
                 {{"Host", "evil.example"}, {"Cookie", "SECRET"}},
                 "application/json",
                 403,
                 "foreign-host",
                 "Host evil.example"},
        Intruder{"rebound_host_with_port",
                 {{"Host", "evil.example:8080"}, {"Cookie", "SECRET"}},
                 "application/json",
                 403,
                 "foreign-host",
                 "Host evil.example:8080"},
        Intruder{"text_with_cookie",
                 {{"Cookie", "SECRET"}},
                 "text/plain",
                 415,
                 "not-json",
                 "application/json"},
        // A page left open over a restart: logged in still, its session secret is the old one.
        Intruder{"stale_session",
                 {{"Cookie", "LOGIN; WRONG"}},
                 "application/json",
                 403,
                 "session-expired",
                 "session secret"},
        Intruder{"login_without_session",
                 {{"Cookie", "LOGIN"}},
                 "application/json",
                 403,
                 "session-expired",
                 "session secret"}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(WebApi, TheOwnOriginMayForce) {
    const std::string origin = url();
    const Reply r = post(url(), "/api/force", R"({"name": "LEVEL_IN", "value": 95})",
                         {{"Origin", origin}, {"Cookie", service_->cookie()}});
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(WebApi, ThePageSetsTheSessionCookie) {
    const Reply r = get(url(), "/", session());
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<title>"), std::string::npos);
    const std::string cookie = r.header("Set-Cookie");
    EXPECT_EQ(cookie.rfind(service_->cookie() + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(r.header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_EQ(get(url(), "/vendor/uPlot.iife.min.js", session()).status, 200);
    EXPECT_EQ(get(url(), "/nothing.js", session()).status, 404);
    // The Host check covers the page too: the same request without a cookie but under the
    // service's own name would get the login form and 200.
    EXPECT_EQ(get(url(), "/", {{"Host", "evil.example"}}).status, 403);
}

// On loopback too, nothing but the login form is served without a login: another account on
// this machine neither reads nor gets a cookie.
TEST_F(WebApi, WithoutALoginOnlyTheLoginFormIsServed) {
    const Reply page = get(url(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("access token"), std::string::npos);
    EXPECT_EQ(page.header("Set-Cookie"), "");
    const Reply session_reply = get(url(), "/api/session");
    EXPECT_EQ(session_reply.status, 200);
    EXPECT_EQ(session_reply.j()["logged_in"], false);
    EXPECT_EQ(session_reply.header("Set-Cookie"), "");
    for (const char* path : {"/api/status", "/api/variables", "/api/log", "/api/stream", "/app.js"})
        EXPECT_EQ(get(url(), path).status, 401) << path;
    // The form's own script and style sheet have to be open, or the login page could not work.
    EXPECT_EQ(get(url(), "/login.js").status, 200);
    EXPECT_EQ(get(url(), "/style.css").status, 200);
}

TEST_F(WebApi, ARequestHeadOverItsLimitsIsRefused) {
    httplib::Headers many = session();
    // A hundred short fields come to about 1.5 KiB, so it is their number, with the cookie on top,
    // that goes over the limit.
    for (int i = 0; i < 100; ++i) many.emplace("X-Field-" + std::to_string(i), "1");
    const Reply fields = get(url(), "/api/status", many);
    EXPECT_EQ(fields.status, 431) << fields.body;
    EXPECT_NE(fields.error().find("100 fields or 16 KiB"), std::string::npos) << fields.body;
    EXPECT_EQ(fields.j().value("code", ""), "head-too-large") << fields.body;
    httplib::Headers large = session();
    // The opposite case: few fields, but 17 KiB in one of them.
    large.emplace("X-Large", std::string(17 * 1024, 'l'));
    EXPECT_EQ(get(url(), "/api/status", large).status, 431);
    // Far beyond: refused by the connection's memory limit before the head is even whole.
    httplib::Headers huge = session();
    huge.emplace("X-Huge", std::string(200 * 1024, 'h'));
    EXPECT_EQ(get(url(), "/api/status", huge).status, 431);
    // Just within both limits, it is served.
    httplib::Headers fit = session();
    // 90 fields of some 15 bytes and one of 12 KiB make roughly 13.5 KiB, and the few headers the
    // client adds keep the count under 100.
    for (int i = 0; i < 90; ++i) fit.emplace("X-Field-" + std::to_string(i), "1");
    fit.emplace("X-Large", std::string(12 * 1024, 'l'));
    EXPECT_EQ(get(url(), "/api/status", fit).status, 200);
}

// Two Host headers could name this server to one check and another to a proxy: refused.
TEST_F(WebApi, TwoHostHeadersAreRefused) {
    // The second Host is the right one and the cookie is valid, yet the answer is 400 for the
    // count and not 403 for the foreign name: a matching header does not make up for the other.
    const Reply r = get(url(), "/api/status",
                        {{"Cookie", service_->cookie()},
                         {"Host", "evil.example"},
                         {"Host", "127.0.0.1:" + std::to_string(service_->port())}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.error().find("more than one Host"), std::string::npos) << r.body;
}

TEST_F(WebApi, LogAnswersWithEntriesAndTheirLevel) {
    const Reply r = get(url(), "/api/log?level=warning&since=0", session());
    ASSERT_EQ(r.status, 200) << r.body;
    const json j = r.j();
    EXPECT_TRUE(j["entries"].is_array());
    EXPECT_TRUE(j["last_seq"].is_number());
    for (const json& e : j["entries"]) {
        // level is a threshold: asking for warning brings critical entries as well. The log may be
        // empty, and then the loop has nothing to check.
        EXPECT_TRUE(e["level"] == "critical" || e["level"] == "warning") << e;
        EXPECT_TRUE(e["tick"].is_number());
        EXPECT_EQ(e["wall"].get<std::string>().size(), 24u);
    }
}

TEST_F(WebApi, NeitherSecretIsPrinted) {
    const std::string err = service_->err();
    EXPECT_EQ(err.find(service_->secret()), std::string::npos);
    EXPECT_EQ(err.find(service_->token()), std::string::npos);
    // These two show that the output was captured and holds the line with the address; on an empty
    // text the two checks above would pass for nothing.
    EXPECT_NE(err.find("web debugger:"), std::string::npos);
    EXPECT_NE(err.find(url()), std::string::npos);
}

}  // namespace
}  // namespace web_test
