// Every option of the real `run`, whichever room registers it, acts the same from the
// configuration file as from the command line: the same values reach the option, or the same
// refusal comes. The value tried is the option's default, or "1" when it has none.
#include <gtest/gtest.h>

#include <fstream>

#include "host/ops/config_file.h"
#include "host/ops/ops_commands.h"
#include "host/service/run.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Outcome {
    std::string error;  // CLI11's words, "" on success
    std::vector<std::string> results;
};

Outcome parse(const std::vector<std::string>& args, const std::string& option) {
    CLI::App app{"test"};
    CLI::App* run = app.add_subcommand("run", "run");
    tavorin::RunCommand command;
    command.add_options(*run);
    tavorin::OpsCommands ops(app, *run);
    std::vector<const char*> argv{"tavorin-plc"};
    for (const auto& a : args) argv.push_back(a.c_str());
    Outcome outcome;
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        outcome.results = run->get_option(option)->results();
    } catch (const CLI::ParseError& e) {
        outcome.error = e.what();
    }
    return outcome;
}

TEST(RunConfig, EveryOptionOfRunActsTheSameFromTheFile) {
    ScratchDir dir("run_config");
    CLI::App app{"test"};
    CLI::App* run = app.add_subcommand("run", "run");
    tavorin::RunCommand command;
    command.add_options(*run);
    int tried = 0;
    for (const CLI::Option* option : run->get_options()) {
        if (!option->get_configurable() || option->get_lnames().empty()) continue;
        const std::string name = option->get_lnames().front();
        if (name == "help") continue;
        SCOPED_TRACE(name);
        ++tried;
        const bool flag = option->get_expected_min() == 0;
        std::string value = option->get_default_str();
        if (value.empty() || value == "[]") value = "1";
        std::ofstream("plc.toml") << name << " = " << (flag ? "true" : "\"" + value + "\"") << "\n";
        std::vector<std::string> direct{"run", "--" + name};
        if (!flag) direct.push_back(value);
        const Outcome from_line = parse(direct, "--" + name);
        const Outcome from_file = parse({"run", "--config", dir.path + "/plc.toml"}, "--" + name);
        EXPECT_EQ(from_file.error, from_line.error);
        EXPECT_EQ(from_file.results, from_line.results);
    }
    EXPECT_GT(tried, 0);
}

}  // namespace
