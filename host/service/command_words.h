// host/service/command_words.h
// What the command line says about a command or option it does not know: "unknown command 'stauts';
// did you mean 'status'?". Any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace tavorin {

// Edit distance (insertions, deletions, substitutions, a swap of two neighbours counting one).
std::size_t edit_distance(std::string_view a, std::string_view b);
// The candidate nearest to `word`, when it is near enough to be a slip of the hand (at most a
// third of the word's letters, at least 1, or the word is its beginning); else nothing.
std::optional<std::string> nearest_word(std::string_view word,
                                        const std::vector<std::string>& candidates);
// For a command line that failed to parse: when the first word that names no command stands
// where a command of `app` (or of one of its commands) is expected, the message for it, e.g.
// "unknown command 'stauts' for 'ctl'; did you mean 'status'?", and so for a long option
// ("unknown option '--jsno' for 'status'; did you mean '--json'?"). Nothing when the failure
// is another (a bad value, a missing argument).
std::optional<std::string> unknown_command_message(CLI::App& app, int argc,
                                                   const char* const* argv);

}  // namespace tavorin
