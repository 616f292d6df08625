// host/program/program_commands.h
// The commands of programs in Structured Text:
//   check FILE.st... [--Werror]                       diagnostics on standard error; exit 0
//                                                      without an error, 2 with one
//   build FILE.st... [-o DIR] [--cxx CXX] [--Werror]  DIR gets libtavorin_plc.so,
//                                                      tavorin_plc.id, debug_variables.json
//                                                      and the Modbus map modbus_map.json
//                                                      (when the program has one)
// Main thread: constructed before parsing, executed after.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tavorin {

class ProgramCommands {
  public:
    explicit ProgramCommands(CLI::App& app);

    bool parsed() const;
    // 0 success, 2 when the program has an error; throws BadInput or RuntimeFailure.
    int execute() const;

  private:
    int check() const;
    int build() const;

    CLI::App* check_ = nullptr;
    CLI::App* build_ = nullptr;
    std::vector<std::string> check_files_;
    std::vector<std::string> build_files_;
    bool check_werror_ = false;
    bool build_werror_ = false;
    std::string out_dir_ = ".";
    std::string cxx_;
};

}  // namespace tavorin
