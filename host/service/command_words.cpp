/*
 * Explains a command line that failed to parse by walking its words again. From the top command
 * the walk descends into each subcommand it recognises, passes over known options and their
 * values, and stops at the first word it cannot place. The nearest known name by edit distance
 * then becomes the suggestion, or --help when none is close. An empty result leaves the failure to
 * the caller.
 */
#include "host/service/command_words.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace tavorin {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Optimal string alignment: three rows suffice for the swap of neighbours.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    // Row 0: making the first j letters of `b` out of nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
            // The last two letters are swapped: "stauts" to "status" costs 1 here, where
            // substitutions alone would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // `before` has to take the old `previous` before that is overwritten; `row` is filled anew
        // in the next pass.
        before = previous;
        previous = row;
    }
    // The last row was moved here; with an empty `a` it is still row 0, which gives b.size().
    return previous[b.size()];
}

std::optional<std::string> nearest_word(std::string_view word,
                                        const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const std::string& c : candidates) {
        // The first candidate that begins with the word wins, even if a later one is nearer. An
        // empty word would begin them all, hence the test.
        if (!word.empty() && c.rfind(word, 0) == 0) return c;  // an abbreviation
        const std::size_t d = edit_distance(word, c);
        // Strictly less, so that the earlier candidate wins a tie.
        if (!best || d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    // The limit is a third of the letters, rounded up: 1 for three letters, 2 for six, 3 for
    // seven.
    if (!best || best_distance > std::max<std::size_t>(1, (word.size() + 2) / 3)) return {};
    return best;
}

namespace {

std::vector<std::string> command_names(CLI::App& app) {
    std::vector<std::string> names;
    // The filter accepts everything, because without one CLI11 lists only the subcommands that
    // were parsed.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

CLI::App* command_named(CLI::App& app, const std::string& word) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->check_name(word)) return sub;
    return nullptr;
}

// An option of this command or of one it falls through to.
const CLI::Option* option_named(CLI::App* app, const std::string& name) {
    for (; app != nullptr; app = app->get_parent()) {
        if (const CLI::Option* o = app->get_option_no_throw(name)) return o;
        if (!app->get_fallthrough() && app->get_parent() != nullptr) {
            // Options of the whole command line (--config) count everywhere.
            CLI::App* top = app;
            while (top->get_parent() != nullptr) top = top->get_parent();
            return top->get_option_no_throw(name);
        }
    }
    return nullptr;
}

// The long options that may stand where `app`'s arguments are read.
std::vector<std::string> long_options(CLI::App& app) {
    std::vector<std::string> names;
    for (CLI::App* a = &app; a != nullptr; a = a->get_parent()) {
        for (const CLI::Option* o : a->get_options())
            for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        if (!a->get_fallthrough()) break;
    }
    return names;
}

std::optional<std::string> unknown_option(CLI::App& app, const std::string& name) {
    if (name.rfind("--", 0) != 0) return {};  // short options: CLI11's own message
    std::string message = "unknown option '" + name + "'";
    if (app.get_parent() != nullptr) message += " for '" + app.get_name() + "'";
    // The dashes count as letters: "--jsno" has six, so up to 2 edits are allowed, and "--json" is
    // 1 away.
    if (const auto near = nearest_word(name, long_options(app)))
        return message + "; did you mean '" + *near + "'?";
    return message + "; see 'tavorin-plc " +
           (app.get_parent() == nullptr ? std::string() : app.get_name() + " ") + "--help'";
}

}  // namespace

std::optional<std::string> unknown_command_message(CLI::App& app, int argc,
                                                   const char* const* argv) {
    CLI::App* current = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // What follows "--" is positional, so no command can be misspelt there.
        if (word == "--") return {};
        // A lone "-" is taken as a word, not as an option.
        if (word.size() > 1 && word[0] == '-') {
            // "--name=value" is looked up as "--name".
            const std::string name = word.substr(0, word.find('='));
            const CLI::Option* o = option_named(current, name);
            if (o == nullptr) return unknown_option(*current, name);
            // Without "=" the value is the next argument; it is skipped so that it is not taken
            // for a command. A flag takes none.
            if (o->get_type_size_max() > 0 && name.size() == word.size()) ++i;  // its value
            continue;
        }
        // The words and options that follow are looked up in this subcommand.
        if (CLI::App* sub = command_named(*current, word)) {
            current = sub;
            continue;
        }
        // A word that is an argument of the command, not a command.
        if (current->get_subcommands([](CLI::App*) { return true; }).empty() ||
            current->get_require_subcommand_min() == 0 ||
            !current->get_options([](const CLI::Option* o) { return o->get_positional(); })
                 .empty()) {
            return {};
        }
        std::string message = "unknown command '" + word + "'";
        if (current != &app) message += " for '" + current->get_name() + "'";
        std::optional<std::string> near = nearest_word(word, command_names(*current));
        // `tavorin-plc status` for `tavorin-plc ctl status`: a command one level down.
        for (CLI::App* sub : current->get_subcommands([](CLI::App*) { return true; })) {
            // A near name on the current level goes before any one level down, and the first
            // subcommand with a match ends the search.
            if (near) break;
            if (const auto inner = nearest_word(word, command_names(*sub)))
                near = sub->get_name() + " " + *inner;
        }
        if (near)
            message += "; did you mean '" + *near + "'?";
        else
            message += "; see 'tavorin-plc " +
                       (current == &app ? std::string() : current->get_name() + " ") + "--help'";
        return message;
    }
    return {};
}

}  // namespace tavorin
