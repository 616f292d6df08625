// The configuration file of `run`: a key acts as its option does, the command line overrides
// the file, and an unknown key or a bad value is refused naming the file, the line and why.
#include "host/ops/config_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/ops/ops_options.h"
#include "tests/support/scratch_dir.h"

namespace {

// A command line shaped like the service's: the ops options and options of the kinds the
// other rooms register (text, list, number).
struct CommandLine {
    CLI::App app{"test"};
    // Built from `app`, so `app` must stay declared before it: members are initialised in
    // declaration order. The subcommand belongs to `app`; the pointer only borrows it.
    CLI::App* run = app.add_subcommand("run", "run");
    tavorin::OpsOptions ops;
    std::string module;
    std::vector<std::string> trace;
    double duration = 0;

    CommandLine() {
        // The options keep references to this object's members and parsing writes through them, so
        // an instance is meant to be parsed and read where it was built, not copied.
        tavorin::add_ops_options(*run, ops);
        run->add_option("--module", module, "module")->capture_default_str();
        run->add_option("--trace", trace, "traced variables");
        run->add_option("--duration", duration, "seconds")->capture_default_str();
        tavorin::add_config_option(app, *run);
    }

    // Parses; returns the error message, "" on success. A config file error comes out as
    // the service words it.
    std::string parse(std::vector<std::string> args) {
        // CLI11 skips the first element of argv as the program name; without it, "run" would be
        // swallowed. `args` is a by-value copy, so the caller's list is untouched.
        args.insert(args.begin(), "tavorin-plc");
        // These pointers point into the strings of `args`, so they are taken after the insert,
        // which moves the strings, and `args` must not change until the error handling below is
        // done with argv.
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
            return "";
        } catch (const CLI::ParseError& e) {
            const auto located = tavorin::config_file_error(
                app, *run, e, static_cast<int>(argv.size()), argv.data());
            // The "cli: " prefix marks an error that was not traced to the file, so a test can
            // tell from the start of the message which of the two was blamed.
            return located ? *located : std::string("cli: ") + e.what();
        }
    }
};

struct ConfigFileTest : testing::Test {
    ScratchDir dir{"config"};
    // The file is opened by its bare name but returned under `dir.path`, so both mean the same
    // file only while the scratch directory is the current directory. The temporary stream closes
    // at the end of its statement, so the text is on disk before a parse reads it. Writing the
    // same name again replaces the earlier text.
    std::string write(const std::string& text, const char* name = "plc.toml") {
        std::ofstream(name) << text;
        return dir.path + "/" + name;
    }
};

struct RoundTrip {
    const char* name;
    std::vector<std::string> args;
    const char* file;
};

TEST_F(ConfigFileTest, AKeyActsAsItsOption) {
    // In each row `args` and `file` must state the same setting. The path with a space has to stay
    // one value, and a repeated `--trace` has to equal a TOML array.
    const RoundTrip cases[] = {
        {"rt_priority", {"--rt-priority", "10"}, "rt-priority = 10\n"},
        {"cold", {"--cold"}, "cold = true\n"},
        {"lock_memory", {"--lock-memory"}, "lock-memory = true\n"},
        {"text", {"--module", "/opt/plc/lib x.so"}, "module = \"/opt/plc/lib x.so\"\n"},
        {"list",
         {"--trace", "LEVEL_IN", "--trace", "OUT_A"},
         "trace = [\"LEVEL_IN\", \"OUT_A\"]\n"},
        {"number", {"--duration", "1.5"}, "duration = 1.5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each parse gets a fresh CommandLine, so no value carries over from the other side or
        // from the previous case. All six values are compared in every case, which also catches a
        // key that changes a second option.
        CommandLine direct;
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(direct.parse(args), "");
        CommandLine from_file;
        ASSERT_EQ(from_file.parse({"run", "--config", write(c.file)}), "");
        EXPECT_EQ(from_file.ops.rt_priority, direct.ops.rt_priority);
        EXPECT_EQ(from_file.ops.cold, direct.ops.cold);
        EXPECT_EQ(from_file.ops.lock_memory, direct.ops.lock_memory);
        EXPECT_EQ(from_file.module, direct.module);
        EXPECT_EQ(from_file.trace, direct.trace);
        EXPECT_EQ(from_file.duration, direct.duration);
    }
}

TEST_F(ConfigFileTest, TheCommandLineOverridesTheFile) {
    const std::string file = write("rt-priority = 10\ntrace = [\"A\", \"B\"]\nduration = 3\n");
    CommandLine cli;
    ASSERT_EQ(cli.parse({"run", "--config", file, "--rt-priority", "20", "--trace", "C"}), "");
    EXPECT_EQ(cli.ops.rt_priority, 20);
    // The command line replaces a list as a whole: A and B from the file are dropped, not joined
    // with C.
    EXPECT_EQ(cli.trace, std::vector<std::string>{"C"});
    EXPECT_EQ(cli.duration, 3);  // not on the command line: from the file
}

struct Refusal {
    const char* name;
    const char* file;
    const char* expected;  // after "PATH:"
};

TEST_F(ConfigFileTest, UnknownKeysAndBadValuesAreRefusedWithFileAndLine) {
    const Refusal cases[] = {
        {"unknown_key", "# comment\ncold = true\nbogus = 1\n", "3: unknown key bogus"},
        {"unknown_section", "cold = true\n\n[web]\nport = 80\n", "3: unknown section [web]"},
        {"out_of_range", "cold = false\nrt-priority = 500\n",
         "2: bad value for rt-priority: --rt-priority: Value 500 not in range"},
        {"not_a_number", "rt-priority = ten\n", "1: bad value for rt-priority"},
        {"not_a_bool", "\n\ncold = maybe\n", "3: cold takes true or false, not maybe"},
        // A number or a quoted word would count as the flag given.
        {"a_number_for_a_bool", "cold = 2\n", "1: cold takes true or false, not 2"},
        {"a_word_for_a_bool", "cold = \"yes\"\n", "1: cold takes true or false, not yes"},
        {"no_value", "module =\n", "1: module needs a value"},
        {"an_empty_value", "\nmodule = \"\"\n", "2: module needs a value"},
        {"a_binary_key", "\x01\x7f = 1\n", "1: a key that is not printable text: \\x01\\x7f"},
        {"not_configurable", "help = true\n", "1: help cannot be set in a configuration file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine cli;
        const std::string file = write(c.file);
        const std::string message = cli.parse({"run", "--config", file});
        // rfind with position 0 can match only at the start, so this is a prefix test; the wording
        // after `expected` stays free.
        EXPECT_EQ(message.rfind(file + ":" + c.expected, 0), 0u) << message;
    }
}

// The file's 5 is in range and only the 500 is not, so the error must come out through the "cli: "
// branch of parse() even though a file was read.
TEST_F(ConfigFileTest, ABadValueOnTheCommandLineIsNotBlamedOnTheFile) {
    const std::string file = write("rt-priority = 5\n");
    CommandLine cli;
    const std::string message = cli.parse({"run", "--config", file, "--rt-priority", "500"});
    EXPECT_EQ(message.rfind("cli: --rt-priority", 0), 0u) << message;
}

TEST_F(ConfigFileTest, AMissingFileIsRefused) {
    CommandLine cli;
    const std::string message = cli.parse({"run", "--config", dir.path + "/absent.toml"});
    // Only the file name is looked for, so either branch of parse() may word the error.
    EXPECT_NE(message.find("absent.toml"), std::string::npos) << message;
}

TEST_F(ConfigFileTest, TheDefaultFileListsEveryOptionAndReadsBackAsTheDefaults) {
    CommandLine reference;
    const std::string text = tavorin::default_config_text(*reference.run);
    for (const CLI::Option* option : reference.run->get_options()) {
        // Needs every option of `run` to have a long name, since front() of an empty list is
        // undefined.
        const std::string& name = option->get_lnames().front();
        if (name == "help") continue;
        // The leading newline makes the setting start its own line, so a name inside a description
        // or at the end of a longer name does not count.
        EXPECT_NE(text.find("\n# " + name + " ="), std::string::npos) << name;
    }
    // Every commented setting, switched on, gives what no file gives (an option without a
    // default is shown without a value).
    std::string enabled;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A line such as "# duration = 0" loses its first two characters and becomes a live
        // setting. One that ends right after the "=" has no " = " in it and stays out, as a key
        // without a value would be refused. Descriptive lines in the default text must not contain
        // " = ", or they would be switched on too.
        if (line.find(" = ") != std::string::npos && line.rfind("# ", 0) == 0) {
            enabled += line.substr(2) + "\n";
        }
    }
    CommandLine with_file;
    ASSERT_EQ(with_file.parse({"run", "--config", write(enabled)}), "");
    CommandLine without;
    ASSERT_EQ(without.parse({"run"}), "");
    EXPECT_EQ(with_file.ops.rt_priority, without.ops.rt_priority);
    EXPECT_EQ(with_file.ops.cold, without.ops.cold);
    EXPECT_EQ(with_file.module, without.module);
    EXPECT_EQ(with_file.trace, without.trace);
    EXPECT_EQ(with_file.duration, without.duration);
}

}  // namespace
