// The web debugger bound off loopback (0.0.0.0, reached through 127.0.0.1): plain HTTP only
// when asked for, HTTPS with a certificate, every request behind the login, wrong tokens
// slowed down. And the limit on live streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/web/web_client.h"

namespace web_test {
namespace {

std::string local_url(const Service& s, const char* scheme) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(s.port());
}

// Cuts the attributes off, so name=value; HttpOnly becomes name=value, the form a Cookie header
// takes. Without a semicolon find gives npos and the whole text is kept.
std::string session_of(const Reply& login) {
    const std::string c = login.header("Set-Cookie");
    return c.substr(0, c.find(';'));
}

TEST(WebAccess, OffLoopbackWithoutTlsIsRefusedUnlessAskedFor) {
    Scratch dir;
    // Port 0 asks the system for a free port, and --duration bounds the run should the service
    // start after all, so the test does not hang.
    const Finished f = run_to_end(dir.path, "plain",
                                  {"run", "--state-dir", (dir.path / "s").string(), "--http",
                                   "0.0.0.0:0", "--duration", "5"});
    // Status 2 stands for bad options, against 1 for a failure at run time such as a port in use.
    EXPECT_EQ(f.status, 2) << f.err;
    EXPECT_NE(f.err.find("--http 0.0.0.0:0 is not a loopback address"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("--insecure-http"), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("startPLC"), std::string::npos) << "refused before the PLC started";
}

TEST(WebAccess, BadWebOptionsAreRefusedBeforeThePlcStarts) {
    Scratch dir;
    const auto state = (dir.path / "s").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--http", "nowhere"}, 2, "--http nowhere: expected ADDR:PORT"},
        {{"--http", "127.0.0.1:99999"}, 2, "the port must be a number 0..65535"},
        {{"--http", "plc!example:80"}, 2, "must be an IPv4 address, [IPv6] or a host name"},
        {{"--tls-cert", "/nonexistent.pem"}, 2, "/nonexistent.pem"},
        {{"--stream-hz", "0"}, 2, "--stream-hz"},
    };
    for (const Case& c : cases) {
        // The case's arguments go behind an otherwise complete run command, so they are the reason
        // for the refusal. 99999 exceeds the largest port, 65535; 0 is in range and is what other
        // tests bind to.
        std::vector<std::string> args = {"run", "--state-dir", state, "--duration", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = run_to_end(dir.path, "bad", args);
        EXPECT_EQ(f.status, c.status) << c.args[0] << ": " << f.err;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    }
}

TEST(WebAccess, APortInUseIsARuntimeFailure) {
    Service first;
    ASSERT_TRUE(first.up()) << first.err();
    Scratch dir;
    // The second run has a state directory of its own, so the port is the one thing the two
    // services contend for. The option is well formed, hence status 1 and not 2.
    const Finished f = run_to_end(dir.path, "second",
                                  {"run", "--state-dir", (dir.path / "s").string(), "--http",
                                   "127.0.0.1:" + std::to_string(first.port()), "--duration", "5"});
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find("--http 127.0.0.1:" + std::to_string(first.port()) + ": cannot bind"),
              std::string::npos)
        << f.err;
}

// The order matters: the requests without a login come first, then one wrong token that starts the
// delay, then the right token inside the delay, then the same token once the delay is over.
TEST(WebAccess, EveryRequestNeedsTheLoginAndWrongTokensAreSlowedDown) {
    Service s({"--http", "0.0.0.0:0", "--insecure-http"});
    ASSERT_TRUE(s.up()) << s.err();
    const std::string url = local_url(s, "http");

    EXPECT_EQ(get(url, "/api/status").status, 401);
    EXPECT_EQ(get(url, "/api/variables").status, 401);
    EXPECT_EQ(get(url, "/api/stream").status, 401);
    EXPECT_EQ(get(url, "/app.js").status, 401);
    // The page itself answers with the login form.
    const Reply page = get(url, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("access token"), std::string::npos);
    EXPECT_EQ(page.header("Set-Cookie"), "") << "no session before the login";
    EXPECT_EQ(post(url, "/api/force", R"({"name": "LEVEL_IN", "value": 95})").status, 401);
    EXPECT_EQ(post(url, "/api/write", R"({"name": "LEVEL_IN", "value": 95})").status, 401);

    const Reply wrong = post(url, "/api/login", R"({"token": "guess"})");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.error().find("wrong access token"), std::string::npos) << wrong.body;
    EXPECT_EQ(wrong.j().value("code", ""), "wrong-token") << wrong.body;
    EXPECT_EQ(wrong.header("Set-Cookie"), "");
    // Within the delay even the right token is not looked at.
    const std::string right = json{{"token", s.token()}}.dump();
    const Reply held = post(url, "/api/login", right);
    EXPECT_EQ(held.status, 429) << held.body;
    EXPECT_EQ(held.j().value("code", ""), "login-throttled") << held.body;
    EXPECT_GE(std::stoi(held.header("Retry-After")), 1);

    Reply ok;
    // Polls until the delay has run out; ok keeps the last reply for the checks that follow. If
    // throttled tries kept renewing the delay, the polling itself would hold the login shut until
    // the 10 seconds ran out.
    ASSERT_TRUE(eventually(
        [&] {
            ok = post(url, "/api/login", right);
            return ok.status != 429;
        },
        std::chrono::seconds(10)));
    ASSERT_EQ(ok.status, 200) << ok.body;
    const std::string cookie = session_of(ok);
    // The login hands out the session cookie of this start of the service, the same one the test
    // client knows, rather than a new one for each login.
    EXPECT_EQ(cookie, s.cookie());

    EXPECT_EQ(get(url, "/api/status", {{"Cookie", cookie}}).status, 200);
    EXPECT_EQ(get(url, "/app.js", {{"Cookie", cookie}}).status, 200);
    const Reply forced =
        post(url, "/api/force", R"({"name": "LEVEL_IN", "value": 95})", {{"Cookie", cookie}});
    EXPECT_EQ(forced.status, 200) << forced.body;
    // Host names other than this machine's are refused here too.
    EXPECT_EQ(get(url, "/api/status", {{"Cookie", cookie}, {"Host", "evil.example"}}).status, 403);
}

// Each round polls past the 429 replies to the next 401 and notes its Retry-After. The polls send
// the wrong token too, yet 1, 2, 4 comes out, so tries during the delay do not count as further
// failures. The waits before the second and third rounds add up to about 3 seconds, well within
// the 20 allowed for each.
TEST(WebAccess, TheDelayGrowsWithEachWrongToken) {
    Service s({"--http", "0.0.0.0:0", "--insecure-http"});
    ASSERT_TRUE(s.up()) << s.err();
    const std::string url = local_url(s, "http");
    std::vector<int> delays;
    for (int i = 0; i < 3; ++i) {
        Reply r;
        ASSERT_TRUE(eventually(
            [&] {
                r = post(url, "/api/login", R"({"token": "guess"})");
                return r.status != 429;
            },
            std::chrono::seconds(20)));
        ASSERT_EQ(r.status, 401);
        delays.push_back(std::stoi(r.header("Retry-After")));
    }
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4}));
}

// A self-signed certificate made afresh by the openssl command, so the same file serves as the
// server's certificate and as the CA the client checks it against. ok stays false unless the
// command exits with 0; a test has to look at it before using the paths.
class Certificate {
  public:
    explicit Certificate(const fs::path& dir) : cert(dir / "cert.pem"), key(dir / "key.pem") {
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
            "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
            key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
    fs::path cert;
    fs::path key;
    bool ok = false;
};

TEST(WebAccess, HttpsWithACertificate) {
    Scratch dir;
    Certificate c(dir.path);
    ASSERT_TRUE(c.ok) << "openssl could not make a test certificate";
    Service s({"--http", "0.0.0.0:0", "--tls-cert", c.cert.string(), "--tls-key", c.key.string()});
    ASSERT_TRUE(s.up()) << s.err();
    EXPECT_EQ(s.url().rfind("https://", 0), 0u) << s.url();
    const std::string url = local_url(s, "https");
    const std::string ca = c.cert.string();

    EXPECT_EQ(get(url, "/api/status", {}, ca).status, 401);
    const Reply ok =
        post(url, "/api/login", json{{"token", s.token()}}.dump(), {}, "application/json", ca);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_NE(ok.header("Set-Cookie").find("; Secure"), std::string::npos);
    const std::string cookie = session_of(ok);
    const Reply st = get(url, "/api/status", {{"Cookie", cookie}}, ca);
    EXPECT_EQ(st.status, 200) << st.body;
    // The same origin over https is this server's; over http it is another.
    EXPECT_EQ(post(url, "/api/force", R"({"name": "LEVEL_IN", "value": 95})",
                   {{"Cookie", cookie}, {"Origin", url}}, "application/json", ca)
                  .status,
              200);
    // Host and port match here and just the scheme differs, which is enough to make it a foreign
    // origin; the cookie is valid, so the Origin header decides.
    EXPECT_EQ(post(url, "/api/force", R"({"name": "LEVEL_IN", "value": 95})",
                   {{"Cookie", cookie}, {"Origin", local_url(s, "http")}}, "application/json", ca)
                  .status,
              403);
    EXPECT_EQ(post(url, "/api/write", R"({"name": "LEVEL_IN", "value": 95})",
                   {{"Cookie", cookie}, {"Origin", local_url(s, "http")}}, "application/json", ca)
                  .status,
              403);
    // A body over the limit is refused over TLS as well.
    const std::string big =
        R"({"name": "LEVEL_IN", "value": 95, "pad": ")" + std::string(70 * 1024, 'x') + "\"}";
    const Reply too_big =
        post(url, "/api/force", big, {{"Cookie", cookie}}, "application/json", ca);
    EXPECT_EQ(too_big.status, 413) << too_big.body;
    // Plain HTTP on the TLS port gets no answer.
    EXPECT_NE(get(local_url(s, "http"), "/api/status").status, 200);
}

TEST(WebAccess, TheAccessTokenIsKeptAcrossStartsUntilRotated) {
    Scratch dir;
    const auto state = (dir.path / "s").string();
    fs::create_directory(state);  // token makes no directory: the service does
    fs::permissions(state, fs::perms::owner_all);
    // Runs the token command on the shared state directory and returns what it printed, newline
    // included. The check is an EXPECT because an ASSERT returns without a value and does not
    // compile in a lambda that returns one.
    const auto token = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"token", "--state-dir", state};
        args.insert(args.end(), extra.begin(), extra.end());
        const Finished f = run_to_end(dir.path, "token", args);
        EXPECT_EQ(f.status, 0) << f.err;
        return f.out;
    };
    const std::string first = token({});
    EXPECT_EQ(first.size(), 65u) << "256 bits in hex and a newline";
    EXPECT_EQ(token({}), first);
    // Mode 0640: the owner reads and writes, the group reads, others get nothing.
    EXPECT_EQ(fs::status(fs::path(state) / "access-token").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string rotated = token({"--rotate"});
    EXPECT_NE(rotated, first);
    EXPECT_EQ(token({}), rotated);
}

TEST(WebAccess, TrustLoopbackLetsLocalClientsInAndSaysSo) {
    Service s({"--trust-loopback"});
    ASSERT_TRUE(s.up()) << s.err();
    EXPECT_EQ(get(s.url(), "/api/status").status, 200);
    const Reply page = get(s.url(), "/");
    EXPECT_EQ(page.status, 200);
    // rfind with position 0 tests for a prefix. The page gives the session cookie out here
    // although nobody logged in.
    EXPECT_EQ(page.header("Set-Cookie").rfind(s.cookie() + ";", 0), 0u)
        << page.header("Set-Cookie");
    // The service writes its messages from another process, so the line may arrive after the HTTP
    // reply; hence the polling.
    EXPECT_TRUE(eventually([&] {
        return s.err().find("no login for clients on this machine (--trust-loopback)") !=
               std::string::npos;
    })) << s.err();

    Service strict;
    ASSERT_TRUE(strict.up()) << strict.err();
    EXPECT_EQ(get(strict.url(), "/api/status").status, 401);
    EXPECT_TRUE(eventually([&] {
        return strict.err().find("every client logs in with the access token") != std::string::npos;
    })) << strict.err();
}

TEST(WebAccess, ALoginLinkLogsInOnceAndHoldsNoToken) {
    Service s;
    ASSERT_TRUE(s.up()) << s.err();
    const Finished made =
        run_to_end(s.scratch(), "login-url", {"login-url", "--state-dir", s.state_dir().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.find(s.token()), std::string::npos);
    const std::string prefix = s.url() + "/?nonce=";
    ASSERT_EQ(made.out.rfind(prefix, 0), 0u) << made.out;
    // Takes off the base URL in front and the newline at the end, leaving /?nonce= and its value
    // as a path for get.
    const std::string link = made.out.substr(s.url().size(), made.out.size() - s.url().size() - 1);

    const Reply first = get(s.url(), link);
    EXPECT_EQ(first.status, 303) << first.body;
    EXPECT_EQ(first.header("Location"), "/");
    // The reply sets more than one cookie. Each is cut to name=value and joined with a semicolon,
    // as a browser would send them back in one Cookie header.
    std::string cookies;
    for (const auto& [name, value] : first.headers)
        if (name == "Set-Cookie") cookies += value.substr(0, value.find(';')) + "; ";
    EXPECT_NE(cookies.find(s.cookie()), std::string::npos) << cookies;
    EXPECT_EQ(get(s.url(), "/api/status", {{"Cookie", cookies}}).status, 200);
    // The login cookie alone (a later start has another session secret) still lets it in.
    const std::string login = cookies.substr(cookies.find("tavorin_login_"));
    EXPECT_EQ(get(s.url(), "/api/status", {{"Cookie", login}}).status, 200) << login;

    const Reply again = get(s.url(), link);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.header("Set-Cookie"), "");
    EXPECT_EQ(s.err().find(link.substr(link.find('=') + 1)), std::string::npos) << "not logged";
}

TEST(WebAccess, AnAccessTokenFileThatIsNotATokenIsRefused) {
    struct Case {
        const char* what;
        std::string content;
    };
    // The 63 and 65 digits are one off the length; the g's have the right length and the wrong
    // characters; the megabyte starts with 64 good digits and a newline, so reading just the first
    // line would let it through. The binary string is given its length 3, since a constructor that
    // stops at the zero byte would drop all of it.
    const Case cases[] = {
        {"a word", "x\n"},
        {"63 digits", std::string(63, 'a') + "\n"},
        {"65 digits", std::string(65, 'a') + "\n"},
        {"binary", std::string("\0\xff\x01", 3) + std::string(61, 'a')},
        {"a megabyte", std::string(64, 'a') + "\n" + std::string(1300000, 'b')},
        {"not hex", std::string(64, 'g')},
    };
    for (const Case& c : cases) {
        Scratch dir;
        const fs::path state = dir.path / "s";
        fs::create_directories(state);
        // The directory and then the file are kept to the owner, so that the content is what the
        // service has to object to. The block around the ofstream closes it, which writes the data
        // out before the service reads it.
        fs::permissions(state, fs::perms::owner_all);
        { std::ofstream(state / "access-token", std::ios::binary) << c.content; }
        fs::permissions(state / "access-token", fs::perms::owner_read | fs::perms::owner_write);
        const Finished f = run_to_end(
            dir.path, "weak",
            {"run", "--state-dir", state.string(), "--http", "127.0.0.1:0", "--duration", "5"});
        EXPECT_EQ(f.status, 2) << c.what << ": " << f.err;
        EXPECT_NE(f.err.find("not an access token (64 hex digits expected)"), std::string::npos)
            << c.what << ": " << f.err;
        EXPECT_EQ(f.err.find("startPLC"), std::string::npos) << c.what;
    }
}

TEST(WebAccess, AllowHostAddsANameForTheHostCheck) {
    Service s({"--allow-host", "plc7.plant.example"});
    ASSERT_TRUE(s.up()) << s.err();
    // The option names a host without a port, while the Host header carries one, as a browser
    // sends it for a port other than the default.
    const std::string host = "plc7.plant.example:" + std::to_string(s.port());
    EXPECT_EQ(get(s.url(), "/api/status", {{"Host", host}, {"Cookie", s.cookie()}}).status, 200);
    EXPECT_EQ(post(s.url(), "/api/force", R"({"name": "LEVEL_IN", "value": 95})",
                   {{"Host", host}, {"Origin", "http://" + host}, {"Cookie", s.cookie()}})
                  .status,
              200);
    // The added name extends the accepted hosts and does not replace them: localhost still passes,
    // and plc8, which nobody added, is refused.
    EXPECT_EQ(get(s.url(), "/api/status",
                  {{"Host", "localhost:" + std::to_string(s.port())}, {"Cookie", s.cookie()}})
                  .status,
              200);
    EXPECT_EQ(get(s.url(), "/api/status", {{"Host", "plc8.plant.example"}, {"Cookie", s.cookie()}})
                  .status,
              403);
}

TEST(WebAccess, StreamsBeyondTheLimitGet503AndTheRestGoesOn) {
    Service s({"--max-clients", "2"});
    ASSERT_TRUE(s.up()) << s.err();
    const httplib::Headers session = {{"Cookie", s.cookie()}};
    StreamReader a(s.url(), "/api/stream?vars=OUT_A", session);
    StreamReader b(s.url(), "/api/stream?vars=OUT_A", session);
    // Two events on each stream prove that both are being served and hold their places before the
    // third asks for one.
    const auto some = [](const auto& events) { return events.size() >= 2; };
    ASSERT_TRUE(a.wait_for(some)) << s.err();
    ASSERT_TRUE(b.wait_for(some)) << s.err();
    const Reply third = get(s.url(), "/api/stream?vars=OUT_A", session);
    EXPECT_EQ(third.status, 503);
    EXPECT_NE(third.error().find("--max-clients 2"), std::string::npos) << third.body;
    EXPECT_EQ(third.j().value("code", ""), "too-many-streams") << third.body;
    const Reply status = get(s.url(), "/api/status", session);
    EXPECT_EQ(status.status, 200);
    // The refused stream does not count as a client.
    EXPECT_EQ(status.j()["clients"], 2);
    EXPECT_EQ(post(s.url(), "/api/force", R"({"name": "LEVEL_IN", "value": 95})",
                   {{"Cookie", s.cookie()}})
                  .status,
              200);
}

TEST(WebAccess, TheServiceStopsPromptlyWithStreamsOpen) {
    Service s;
    ASSERT_TRUE(s.up()) << s.err();
    StreamReader a(s.url(), "/api/stream", {{"Cookie", s.cookie()}});
    ASSERT_TRUE(a.wait_for([](const auto& events) { return events.size() >= 2; }));
    // stop gives the exit status; 0 means that the open stream neither blocked the shutdown nor
    // turned it into an error.
    EXPECT_EQ(s.stop(), 0) << s.err();
    EXPECT_TRUE(eventually([&] { return a.finished(); }));
    EXPECT_FALSE(fs::exists(s.state_dir() / "web-session")) << "the stale secret is removed";
}

}  // namespace
}  // namespace web_test
