// host/web/ctl_command.h
// `tavorin-plc ctl`: the web debugger's API from the command line, for scripts:
//   status [--json] | vars | force NAME=VALUE | write NAME=VALUE | release NAME|--all |
//   watch NAME... | log | audit
// `release NAME` of a variable that is not forced says so and exits 2.
// Exit 0 on success, 2 for bad usage or input the service refused (its message is printed),
// 1 when the service cannot be reached or fails.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/web/api_client.h"

namespace CLI {
class App;
}

namespace tavorin {

// `ctl status` as a table: the answer of GET /api/status, the cycle and task figures when it
// has them.
std::string status_table(const nlohmann::json& status, const std::string& url);

class CtlCommand {
  public:
    void add(CLI::App& app);
    bool parsed() const;
    int execute();

  private:
    int status();
    int vars();
    int force();
    int write();
    nlohmann::json assignment_body(const char* command) const;
    // POST /api/COMMAND with NAME=VALUE; prints "PATH DONE VALUEAFTER" from the answer.
    int assign(const char* command, const char* done_key, const char* done, const char* after);
    int release();
    int watch();
    int log();
    int audit();

    ClientOptions client_;
    CLI::App* ctl_ = nullptr;
    CLI::App* status_ = nullptr;
    CLI::App* vars_ = nullptr;
    CLI::App* force_ = nullptr;
    CLI::App* write_ = nullptr;
    CLI::App* release_ = nullptr;
    CLI::App* watch_ = nullptr;
    CLI::App* log_ = nullptr;
    CLI::App* audit_ = nullptr;
    bool status_json_ = false;
    std::string assignment;
    std::string release_name;
    bool release_all = false;
    std::vector<std::string> watch_names;
    int watch_count = 0;
    std::string log_level;
    bool log_follow = false;
    uint64_t audit_since = 0;
    bool audit_follow = false;
};

// `tavorin-plc token`: prints the access token of a state directory, creating it (or, with
// --rotate, replacing it) first.
class TokenCommand {
  public:
    void add(CLI::App& app);
    bool parsed() const;
    int execute() const;

  private:
    CLI::App* token_ = nullptr;
    std::string state_dir;  // default_service_state_dir()
    bool rotate = false;
};

// `tavorin-plc login-url`: for whoever may read the access token, a link to the running
// service's page that logs a browser in once, within a minute; the token itself is never in
// it. Nothing of it is logged.
class LoginUrlCommand {
  public:
    void add(CLI::App& app);
    bool parsed() const;
    int execute() const;

  private:
    CLI::App* command_ = nullptr;
    ClientOptions client_;
};

}  // namespace tavorin
