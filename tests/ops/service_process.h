// The real tavorin-plc binary run as a child process: arguments, extra environment, optionally
// as the user nobody; standard output and error go to files that the test reads while the
// child runs. The child is killed if the test ends before it did.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Starts the binary with fork and execv in the constructor, then lets a test follow it through its
// process id and two output files. wait() polls for the end and stores the exit status; until that
// is stored, the child counts as unreaped and the destructor kills it. The output readers reopen
// their file on each call, so they work both during the run and after it.
struct ServiceProcess {
    struct Options {
        std::vector<std::string> args = {};
        std::vector<std::pair<std::string, std::string>> env = {};
        bool as_nobody = false;
    };

    // out_path is declared before err_path and so is initialized first: it raises the counter and
    // err_path reuses the value, giving stdout.1 and stderr.1, then stdout.2 and stderr.2.
    ServiceProcess(const std::string& scratch, Options options)
        : out_path(scratch + "/stdout." + std::to_string(++count())),
          err_path(scratch + "/stderr." + std::to_string(count())) {
        std::vector<std::string> argv_text{TAVORIN_PLC_BINARY};
        argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
        // A run serves no web debugger: its default port is fixed, and other tests run at once.
        if (!options.args.empty() && options.args[0] == "run" && has_no_http()) {
            // Index 2 is just behind the binary and the subcommand: {binary, run, x} becomes
            // {binary, run, --no-http, x}.
            argv_text.insert(argv_text.begin() + 2, "--no-http");
        }
        const passwd* nobody = options.as_nobody ? getpwnam("nobody") : nullptr;
        pid = fork();
        if (pid == 0) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Setup failures leave through _exit with their own codes, 120 to 122, so that wait()
            // can tell them apart and the forked copy runs none of the test's exit handlers.
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
            for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
            // The output files are already open, so nobody needs no write access to the scratch
            // directory. The group changes first, because after setuid the process may no longer
            // change it.
            if (options.as_nobody &&
                (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
                _exit(121);
            }
            std::vector<char*> argv;
            // These pointers lead into argv_text, which must stay unchanged until execv; execv
            // also needs the closing null.
            for (auto& a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(122);
        }
    }
    ~ServiceProcess() {
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie until the test process
            // ends.
            waitpid(pid, nullptr, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The exit status, once the child ended within the deadline; -1 for a signal.
    std::optional<int> wait(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!status) {
            int raw = 0;
            const pid_t done = waitpid(pid, &raw, WNOHANG);
            if (done == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                break;
            }
            // Checked after waitpid, so even a zero deadline polls once. On a timeout status stays
            // empty, and a later wait() or the destructor can still reap the child.
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }

    void signal(int number) const { kill(pid, number); }

    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string out() const { return read(out_path); }
    std::string err() const { return read(err_path); }

    // Polls standard error until it contains `what`.
    bool wait_for_err(const std::string& what,
                      std::chrono::seconds deadline = std::chrono::seconds(60)) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            if (err().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static bool has_no_http() {
        // A static local, so the binary is asked for its help once per test process and later
        // calls reuse the answer.
        static const bool has = [] {
            FILE* help = popen(TAVORIN_PLC_BINARY " run --help", "r");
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

    std::string out_path;
    std::string err_path;
    pid_t pid = -1;
    std::optional<int> status;
};
