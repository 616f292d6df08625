#include "host/ops/config_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "host/ops/state_dir.h"

namespace tavorin {

namespace {

constexpr const char* kRunSection = "run";
constexpr off_t kLargestConfigFile = 1024 * 1024;

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string unquote(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

bool is_list(const CLI::Option& option);

// A bad value found while reading the file, with its line; config_file_error puts the file's
// name in front.
struct ConfigValueError : CLI::ParseError {
    ConfigValueError(int at, const std::string& why)
        : CLI::ParseError("ConfigValueError", why, CLI::ExitCodes::ConversionError), line(at) {}
    int line;
};

// CLI11's TOML reader, with two additions: the keys of the file belong to `run`, so each item
// is put under that subcommand; and the line of every item is kept, since CLI11's own errors
// name the key but not where it is.
class RunConfigFormat : public CLI::ConfigTOML {
  public:
    struct Located {
        std::string fullname;  // "run.rt-priority", "run.web.++" for a section header
        std::string key;       // as written: "rt-priority", "[web]"
        int line;
        std::vector<std::string> inputs;
    };

    explicit RunConfigFormat(const CLI::App& run) : run_(run) {}

    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        std::stringstream text;
        text << input.rdbuf();
        const std::string content = text.str();
        std::istringstream again(content);
        std::vector<CLI::ConfigItem> parsed = CLI::ConfigTOML::from_config(again);
        locate(content, parsed);
        check_values();
        // An empty list (`trace = []`, as the default file shows it) is the option left out.
        std::erase_if(parsed, [](const CLI::ConfigItem& item) {
            return item.inputs.empty() && item.name != "++" && item.name != "--";
        });
        for (auto& item : parsed) item.parents.insert(item.parents.begin(), kRunSection);
        return parsed;
    }

    const std::vector<Located>& located() const { return located_; }

  private:
    struct Line {
        int number;
        std::string fullname;
        std::string key;
    };

    // Each item is matched with the next line, in file order, that names its key.
    void locate(const std::string& content, const std::vector<CLI::ConfigItem>& parsed) const {
        std::vector<Line> lines;
        std::istringstream in(content);
        std::string raw;
        std::string section;
        for (int number = 1; std::getline(in, raw); ++number) {
            const std::string line = trim(raw);
            if (line.empty() || line.front() == '#' || line.front() == ';') continue;
            if (line.front() == '[') {
                section = trim(std::string_view(line).substr(1, line.find(']') - 1));
                lines.push_back({number, section + ".++", "[" + section + "]"});
                continue;
            }
            const std::string key = unquote(trim(line.substr(0, line.find('='))));
            lines.push_back({number, section.empty() ? key : section + "." + key, key});
        }
        located_.clear();
        std::size_t cursor = 0;
        for (const auto& item : parsed) {
            const std::string name = item.fullname();
            if (item.name == "--") continue;
            for (std::size_t i = cursor; i < lines.size(); ++i) {
                if (lines[i].fullname == name) {
                    located_.push_back({std::string(kRunSection) + "." + name, lines[i].key,
                                        lines[i].number, item.inputs});
                    cursor = i + 1;
                    break;
                }
            }
        }
    }

    // What CLI11 lets through and run must not take: a key that is not text, a flag set to
    // anything but true or false (`cold = 2` would count as given), an option left without
    // a value (`module =` would silently mean the default).
    void check_values() const {
        for (const auto& l : located_) {
            if (printable(l.key) != l.key) {
                throw ConfigValueError(l.line,
                                       "a key that is not printable text: " + printable(l.key));
            }
            const CLI::Option* option = run_.get_option_no_throw("--" + l.key);
            if (option == nullptr) continue;
            if (option->get_expected_min() == 0) {
                if (l.inputs.size() != 1 || (l.inputs[0] != "true" && l.inputs[0] != "false")) {
                    throw ConfigValueError(l.line, l.key + " takes true or false, not " +
                                                       (l.inputs.empty() ? std::string("nothing")
                                                                         : printable(l.inputs[0])));
                }
            } else if (!is_list(*option) &&
                       (l.inputs.empty() || (l.inputs.size() == 1 && l.inputs[0].empty()))) {
                throw ConfigValueError(l.line, l.key +
                                                   " needs a value (leave the key out for "
                                                   "the default)");
            }
        }
    }

    const CLI::App& run_;
    mutable std::vector<Located> located_;
};

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// `message` holds `name` as a whole word: "--rt-priority:" names --rt-priority, not --rt.
bool names_option(const std::string& message, const std::string& name) {
    for (auto at = message.find(name); at != std::string::npos; at = message.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        const bool starts = at == 0 || !word_char(message[at - 1]) || !word_char(name.front());
        const bool ends = end == message.size() || !word_char(message[end]);
        if (starts && ends) return true;
    }
    return false;
}

bool on_command_line(const CLI::Option& option, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg.starts_with("--")) {
            const std::string name(arg.substr(2, arg.find('=') - 2));
            for (const auto& l : option.get_lnames()) {
                if (l == name) return true;
            }
        } else if (arg.size() >= 2 && arg[0] == '-') {
            for (const auto& s : option.get_snames()) {
                if (arg[1] == s[0]) return true;
            }
        }
    }
    return false;
}

std::string config_path(const CLI::App& app) {
    const CLI::Option* option = app.get_config_ptr();
    if (option == nullptr || option->results().empty()) return "configuration file";
    return option->results().back();
}

// A default that reads as a number or a boolean is written bare, anything else quoted.
bool is_bare_value(const std::string& value) {
    if (value == "true" || value == "false") return true;
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    return !value.empty() && error == std::errc() && end == value.data() + value.size();
}

bool is_list(const CLI::Option& option) {
    return option.get_items_expected_max() > 1 ||
           option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

}  // namespace

void add_config_option(CLI::App& app, CLI::App& run) {
    app.config_formatter(std::make_shared<RunConfigFormat>(run));
    app.set_config("--config", "",
                   "Read the options of run from this TOML file (keys are the long option "
                   "names); the command line overrides it")
        ->check(CLI::Validator(
            [](std::string& path) -> std::string {
                // Not a device or a FIFO, which would be read without end.
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0) {
                    return "--config " + printable(path) + ": " + std::strerror(errno);
                }
                if (!S_ISREG(st.st_mode)) return "--config " + printable(path) + ": not a file";
                if (st.st_size > kLargestConfigFile) {
                    return "--config " + printable(path) + ": larger than " +
                           std::to_string(kLargestConfigFile) + " bytes";
                }
                return {};
            },
            "FILE"));
    app.allow_config_extras(CLI::config_extras_mode::error);
    run.fallthrough();
}

std::optional<std::string> config_file_error(const CLI::App& app, const CLI::App& run,
                                             const CLI::ParseError& error, int argc,
                                             const char* const* argv) {
    const auto format = std::dynamic_pointer_cast<RunConfigFormat>(app.get_config_formatter());
    if (!format || format->located().empty()) return std::nullopt;
    const std::string message = error.what();
    const std::string where = config_path(app) + ":";
    if (const auto* bad = dynamic_cast<const ConfigValueError*>(&error)) {
        return where + std::to_string(bad->line) + ": " + message;
    }

    if (dynamic_cast<const CLI::ConfigError*>(&error) != nullptr) {
        // CLI11 names the item ("run.web.++", "run.bogus"); the longest name found wins.
        const RunConfigFormat::Located* found = nullptr;
        for (const auto& l : format->located()) {
            if (names_option(message, l.fullname) &&
                (found == nullptr || l.fullname.size() > found->fullname.size())) {
                found = &l;
            }
        }
        if (found == nullptr) return std::nullopt;
        const std::string line = std::to_string(found->line);
        if (found->key.front() == '[') {
            return where + line + ": unknown section " + found->key +
                   " (the file holds the options of run as plain keys)";
        }
        if (message.find("not allowed") != std::string::npos) {
            return where + line + ": " + found->key + " cannot be set in a configuration file";
        }
        return where + line + ": unknown key " + found->key + " (no option --" + found->key +
               " in run)";
    }

    for (const auto& l : format->located()) {
        const CLI::Option* option = run.get_option_no_throw("--" + l.key);
        if (option == nullptr || on_command_line(*option, argc, argv)) continue;
        if (names_option(message, option->get_name())) {
            return where + std::to_string(l.line) + ": bad value for " + l.key + ": " + message;
        }
    }
    return std::nullopt;
}

std::string config_value_location(const CLI::App& app, const CLI::App& run,
                                  const std::string& message, int argc, const char* const* argv) {
    const auto format = std::dynamic_pointer_cast<RunConfigFormat>(app.get_config_formatter());
    if (!format) return {};
    // IEC names are case-insensitive: the message may spell a name as the catalogue does.
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string text = lower(message);
    for (const auto& l : format->located()) {
        const CLI::Option* option = run.get_option_no_throw("--" + l.key);
        if (option == nullptr || on_command_line(*option, argc, argv)) continue;
        for (const std::string& given : l.inputs) {
            const std::string input = lower(given);
            // A variable is named before its value: NAME=VALUE, SECONDS:NAME=VALUE.
            std::string name = input.substr(0, input.find('='));
            name = name.substr(name.find(':') == std::string::npos ? 0 : name.find(':') + 1);
            if ((!input.empty() && names_option(text, input)) ||
                (!name.empty() && names_option(text, name))) {
                return config_path(app) + ":" + std::to_string(l.line) + ": ";
            }
        }
    }
    return {};
}

std::string default_config_text(const CLI::App& run) {
    std::ostringstream out;
    out << "# Configuration of tavorin-plc run: one key per option of `tavorin-plc run`, named\n"
           "# as the long option without its dashes. Every option is shown at its default,\n"
           "# commented out; remove the '#' to set one. An option given on the command line\n"
           "# overrides this file. See tavorin-plc(1) and `tavorin-plc run --help`.\n";
    for (const CLI::Option* option : run.get_options()) {
        if (!option->get_configurable() || option->get_lnames().empty()) continue;
        const std::string& name = option->get_lnames().front();
        if (name == "help" || name == "help-all") continue;
        out << "\n";
        std::istringstream description(option->get_description());
        for (std::string line; std::getline(description, line);) out << "# " << line << "\n";
        // Setting an option here counts as giving it, so its ties to others apply.
        for (const CLI::Option* other : option->get_needs()) {
            out << "# (only together with " << other->get_name() << ")\n";
        }
        for (const CLI::Option* other : option->get_excludes()) {
            out << "# (not together with " << other->get_name() << ")\n";
        }
        std::string value = option->get_default_str();
        if (value.empty() && option->get_expected_min() > 0 && !is_list(*option)) {
            // Without a default the option is left out (--duration: run until stopped); an
            // empty text would not always be a valid value (a file that must exist).
            out << "# " << name << " =\n";
            continue;
        }
        if (option->get_expected_min() == 0) {
            value = value.empty() ? "false" : value;
        } else if (is_list(*option)) {
            value = value.empty() || value == "[]" ? "[]" : value;
        } else if (!is_bare_value(value)) {
            value = "\"" + value + "\"";
        }
        out << "# " << name << " = " << value << "\n";
    }
    return out.str();
}

}  // namespace tavorin
