// The real tavorin-plc binary as a child process of a test: arguments, extra environment,
// optionally as the user nobody; standard input from /dev/null, standard output and error to
// files in a scratch directory that the test reads while the child runs. The child is killed
// if the test ends before it did.
//
// The ports a run listens on come from the STATE_DIR/ports.json it writes once everything
// serves (wait_ready), never from its banner: the servers are started on port 0, so that tests
// run beside one another.
//
// The binary is TAVORIN_PLC_BINARY when the test is compiled with it, else $TAVORIN_PLC.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/eventually.h"

namespace test_kit {

namespace fs = std::filesystem;

inline std::string plc_binary() {
#ifdef TAVORIN_PLC_BINARY
    return TAVORIN_PLC_BINARY;
#else
    const char* p = std::getenv("TAVORIN_PLC");
    return p ? p : "tavorin-plc";
#endif
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// STATE_DIR/ports.json once process `pid` wrote it; nullopt while it is missing, half a file
// or a killed run's.
inline std::optional<nlohmann::json> read_ports(const fs::path& state_dir, pid_t pid) {
    const nlohmann::json j =
        nlohmann::json::parse(read_file(state_dir / "ports.json"), nullptr, false);
    if (!j.is_object() || !j.contains("pid") || j["pid"] != pid) return std::nullopt;
    return j;
}

// A temporary directory, removed with everything in it when the object goes.
struct Scratch {
    explicit Scratch(const std::string& tag = "service") {
        std::string pattern = "/tmp/tavorin_" + tag + "_XXXXXX";
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path path;
};

class ServiceProcess {
  public:
    struct Options {
        std::vector<std::string> args = {};
        std::vector<std::pair<std::string, std::string>> env = {};
        bool as_nobody = false;
        std::string name = "service";  // names the output files
    };

    ServiceProcess(const fs::path& dir, Options options) {
        const std::string stem = options.name + "." + std::to_string(++count());
        out_path = (dir / (stem + ".out")).string();
        err_path = (dir / (stem + ".err")).string();
        std::vector<std::string> argv_text{plc_binary()};
        argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
        // A run serves no web debugger unless asked: its default port is fixed, and other
        // tests run at once.
        const bool web = std::any_of(options.args.begin(), options.args.end(),
                                     [](auto& a) { return a == "--http" || a == "--no-http"; });
        if (!options.args.empty() && options.args[0] == "run" && !web && has_no_http()) {
            argv_text.insert(argv_text.begin() + 2, "--no-http");
        }
        const passwd* nobody = options.as_nobody ? getpwnam("nobody") : nullptr;
        pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
                dup2(err, 2) < 0) {
                _exit(120);
            }
            for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
            if (options.as_nobody &&
                (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
                _exit(121);
            }
            std::vector<char*> argv;
            for (auto& a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(122);
        }
    }
    ~ServiceProcess() {
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool running() { return pid > 0 && !reap(WNOHANG); }

    // The exit status once the child ended within the deadline (128 + N for signal N).
    std::optional<int> wait(std::chrono::milliseconds deadline = kEventuallyLimit) {
        if (pid <= 0) return std::nullopt;
        if (!eventually([&] { return reap(WNOHANG); }, deadline)) return std::nullopt;
        return status;
    }

    void signal(int number) const {
        if (pid > 0 && !status) kill(pid, number);
    }

    // `number` (SIGTERM unless said), then the exit status once it ended; -1 if it did not.
    int stop(int number = SIGTERM) {
        signal(number);
        return wait().value_or(-1);
    }

    // The run's ports.json (see the file's comment) once it lists them; nullopt when the child
    // ended first or the deadline passed.
    std::optional<nlohmann::json> wait_ready(
        const fs::path& state_dir, std::chrono::milliseconds deadline = kEventuallyLimit) {
        std::optional<nlohmann::json> ports;
        eventually(
            [&] {
                ports = read_ports(state_dir, pid);
                return ports || !running();
            },
            deadline);
        return ports;
    }

    static std::string read(const std::string& path) { return read_file(path); }
    std::string out() const { return read_file(out_path); }
    std::string err() const { return read_file(err_path); }

    // Waits until standard error contains `what`.
    bool wait_for_err(const std::string& what,
                      std::chrono::milliseconds deadline = kEventuallyLimit) const {
        return eventually([&] { return err().find(what) != std::string::npos; }, deadline);
    }

    std::string out_path;
    std::string err_path;
    pid_t pid = -1;
    std::optional<int> status;

  private:
    bool reap(int flags) {
        if (status) return true;
        int raw = 0;
        if (waitpid(pid, &raw, flags) != pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }

    // Whether this build's binary has a web debugger to turn off.
    static bool has_no_http() {
        static const bool has = [] {
            FILE* help = popen((plc_binary() + " run --help").c_str(), "r");
            if (help == nullptr) return false;
            std::string text;
            char buffer[4096];
            for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, help)) > 0;) {
                text.append(buffer, n);
            }
            pclose(help);
            return text.find("--no-http") != std::string::npos;
        }();
        return has;
    }

    static int& count() {
        static int n = 0;
        return n;
    }
};

// A command run to its end: its exit status and what it printed.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

inline Finished run_to_end(const fs::path& dir, const std::string& name,
                           const std::vector<std::string>& args) {
    ServiceProcess p(dir, {args, {}, false, name});
    Finished f;
    f.status = p.wait().value_or(-1);
    f.out = p.out();
    f.err = p.err();
    return f;
}

// `tavorin-plc run` with the web debugger (on 127.0.0.1:0 unless `extra` names --http) in a
// scratch state directory, until the object goes. The port comes from ports.json, the login
// from the session file the server writes before it.
class WebService {
  public:
    explicit WebService(std::vector<std::string> extra = {}, const std::string& name = "service")
        : scratch_("web"), state_(scratch_.path / "state") {
        std::vector<std::string> args = {"run", "--state-dir", state_.string()};
        if (std::find(extra.begin(), extra.end(), "--http") == extra.end())
            args.insert(args.end(), {"--http", "127.0.0.1:0"});
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<ServiceProcess>(scratch_.path,
                                                    ServiceProcess::Options{args, {}, false, name});
        const std::optional<nlohmann::json> ports = process_->wait_ready(state_);
        if (!ports || !ports->contains("web")) return;
        const nlohmann::json& web = ports->at("web");
        port_ = web.at("port").get<int>();
        // A server bound to every address is reached through loopback.
        std::string host = web.at("address").get<std::string>();
        if (host == "0.0.0.0") host = "127.0.0.1";
        if (host == "::") host = "::1";
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        const std::string url = web.at("url").get<std::string>();
        url_ = url.substr(0, url.find("://")) + "://" + host + ":" + std::to_string(port_);
        const auto session = nlohmann::json::parse(read_file(state_ / "web-session"));
        secret_ = session.at("secret").get<std::string>();
        cookie_name_ = session.at("cookie").get<std::string>();
    }

    bool up() { return port_ > 0 && process_->running(); }
    // "http://127.0.0.1:41234", without a final slash.
    const std::string& url() const { return url_; }
    int port() const { return port_; }
    const std::string& secret() const { return secret_; }
    std::string cookie() const { return cookie_name_ + "=" + secret_; }
    std::string token() const { return read_file(state_ / "access-token").substr(0, 64); }
    const fs::path& state_dir() const { return state_; }
    const fs::path& scratch() const { return scratch_.path; }
    int stop() { return process_->stop(); }
    std::string err() const { return process_->err(); }
    std::string out() const { return process_->out(); }

  private:
    Scratch scratch_;
    fs::path state_;
    std::unique_ptr<ServiceProcess> process_;
    int port_ = 0;
    std::string url_;
    std::string secret_;
    std::string cookie_name_;
};

}  // namespace test_kit
