// host/web/ctl_command.h
// `tavorin-plc ctl`: the web debugger's API from the command line, for scripts:
//   status | vars | force NAME=VALUE | release NAME|--all | watch NAME... | log
// Exit 0 on success, 2 for bad usage or input the service refused (its message is printed),
// 1 when the service cannot be reached or fails.
#pragma once
#include <string>
#include <vector>

#include "host/web/api_client.h"

namespace CLI {
class App;
}

namespace tavorin {

class CtlCommand {
  public:
    void add(CLI::App& app);
    bool parsed() const;
    int execute();

  private:
    int status();
    int vars();
    int force();
    int release();
    int watch();
    int log();

    ClientOptions client_;
    CLI::App* ctl_ = nullptr;
    CLI::App* status_ = nullptr;
    CLI::App* vars_ = nullptr;
    CLI::App* force_ = nullptr;
    CLI::App* release_ = nullptr;
    CLI::App* watch_ = nullptr;
    CLI::App* log_ = nullptr;
    std::string assignment;
    std::string release_name;
    bool release_all = false;
    std::vector<std::string> watch_names;
    int watch_count = 0;
    std::string log_level;
    bool log_follow = false;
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
