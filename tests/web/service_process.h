// The real tavorin-plc binary as a child process, in a scratch state directory: started with
// the web debugger on a free port, stopped with SIGTERM. The binary's path comes in
// TAVORIN_PLC. Standard output and error go to files in the scratch directory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the program under test as a child process and gives tests its exit status, its output and
// the details needed to talk to it. Process starts the child and collects its exit status once,
// keeping it for later calls; run_to_end wraps it for commands that finish by themselves. Service
// adds a scratch directory, waits until the server has written its session file, and reads the
// address, secret and cookie name from it. Tests should check up() before they use those values.
extern char** environ;

namespace web_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// posix_spawn does not search PATH, so the fallback name is looked up in the working directory.
inline std::string binary() {
    const char* p = std::getenv("TAVORIN_PLC");
    return p ? p : "tavorin-plc";
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `ready` until it holds or the deadline passes; generous for sanitizer builds.
template <class F>
bool eventually(F ready, std::chrono::milliseconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, so a condition that came true during the final sleep still counts, and a zero
    // deadline still tests once.
    return ready();
}

struct Scratch {
    Scratch() {
        std::string pattern = "/tmp/tavorin_web_XXXXXX";
        // mkdtemp replaces the X's in place, hence the writable string. On failure path stays
        // empty and the destructor removes nothing.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~Scratch() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Runs the binary with `args` to its end; returns the exit status and what it printed.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

class Process {
  public:
    Process(const fs::path& dir, const std::string& name, const std::vector<std::string>& args)
        : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
        std::vector<std::string> argv = {binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        // These pointers point into argv's strings, so argv must stay unchanged until posix_spawn
        // has returned.
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // Truncated on open: a second process with the same name in the same directory replaces
        // the earlier output.
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // With -1 the other methods skip kill and waitpid, and stop() and wait() return -1.
        if (posix_spawn(&pid_, raw[0], &fa, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool running() {
        if (pid_ <= 0 || status_) return false;
        int st = 0;
        // Returns 0 while the child lives. Once it has ended this call reaps it, so the status
        // must be stored here; a later waitpid could not get it again.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // Death by signal is reported as a shell does: SIGTERM, 15, gives 143.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return false;
        }
        return true;
    }
    // SIGTERM, then waits; the exit status.
    int stop() {
        // After reaping, the system may give the pid to another process, so a stored status must
        // prevent a further kill. This also makes repeated calls and the destructor harmless.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return status_.value_or(-1);
    }
    int wait() {
        if (pid_ > 0 && !status_) {
            int st = 0;
            waitpid(pid_, &st, 0);
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return status_.value_or(-1);
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path out_;
    fs::path err_;
};

inline Finished run_to_end(const fs::path& dir, const std::string& name,
                           const std::vector<std::string>& args) {
    Process p(dir, name, args);
    Finished f;
    // Waiting comes first, so the files are read after the child has finished writing.
    f.status = p.wait();
    f.out = p.out();
    f.err = p.err();
    return f;
}

// `tavorin-plc run` with the web debugger, until the test ends. url() and secret() come from
// the session file the server writes once it listens.
class Service {
  public:
    explicit Service(std::vector<std::string> extra = {}, const std::string& name = "service")
        : state_(scratch_.path / "state") {
        std::vector<std::string> args = {"run", "--state-dir", state_.string()};
        // Port 0 lets the system pick a free one. Only a separate "--http" element in extra
        // replaces this default.
        if (std::find(extra.begin(), extra.end(), "--http") == extra.end())
            args.insert(args.end(), {"--http", "127.0.0.1:0"});
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<Process>(scratch_.path, name, args);
        ready_ = eventually([&] {
            // A child that has died ends the wait at once instead of using up the deadline. ready_
            // is then true as well, which is why up() also asks running().
            if (!process_->running()) return true;
            std::error_code ec;
            return fs::exists(state_ / "web-session", ec);
        });
        if (process_->running()) {
            const auto j = nlohmann::json::parse(slurp(state_ / "web-session"));
            url_ = j.at("url").get<std::string>();
            secret_ = j.at("secret").get<std::string>();
            cookie_name_ = j.at("cookie").get<std::string>();
        }
    }

    bool up() { return ready_ && process_->running() && !url_.empty(); }
    const std::string& url() const { return url_; }
    const std::string& secret() const { return secret_; }
    const fs::path& state_dir() const { return state_; }
    const fs::path& scratch() const { return scratch_.path; }
    int port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }
    std::string cookie() const { return cookie_name_ + "=" + secret_; }
    // The cut at 64 characters drops whatever follows the token, such as a line end.
    std::string token() const { return slurp(state_ / "access-token").substr(0, 64); }
    int stop() { return process_->stop(); }
    std::string err() const { return process_->err(); }
    std::string out() const { return process_->out(); }

  private:
    // Declared first because state_ is built from its path, and because members are destroyed in
    // reverse: process_ stops the child before the directory is removed.
    Scratch scratch_;
    fs::path state_;
    std::unique_ptr<Process> process_;
    bool ready_ = false;
    std::string url_;
    std::string secret_;
    std::string cookie_name_;
};

}  // namespace web_test
