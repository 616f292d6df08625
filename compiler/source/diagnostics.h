// compiler/source/diagnostics.h
// The one diagnostics engine of a compilation: every pass reports into it, nothing throws for
// an error in the program. A diagnostic has a severity, a location, a message that says what
// was expected and what was found, optional notes at other locations (the declaration) and an
// optional "did you mean" suggestion. Rendered like a modern compiler's:
//
//   plant.st:12:9: error: undeclared variable 'LEVL'; did you mean 'LEVEL'?
//      12 |     x := LEVL + 1;
//         |          ^~~~
//   plant.st:3:5: note: 'LEVEL' declared here
//
// Single-threaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/source/source.h"

namespace tavorin::stc {

enum class Severity { note, warning, error };

struct Note {
    SourceLoc loc;
    std::string message;
};

struct Diagnostic {
    Severity severity = Severity::error;
    SourceLoc loc;
    std::string message;     // without the "did you mean" part
    std::string suggestion;  // a name, or empty: rendered as "; did you mean 'X'?"
    std::vector<Note> notes;
};

class Diagnostics {
  public:
    explicit Diagnostics(const SourceManager& sources) : sources_(&sources) {}

    // Adds a diagnostic and returns it, so that the caller can attach notes or a suggestion.
    Diagnostic& error(SourceLoc loc, std::string message);
    Diagnostic& warning(SourceLoc loc, std::string message);
    void add(Diagnostic d);

    // With werror set, every warning counts (and renders) as an error.
    void set_werror(bool on) { werror_ = on; }

    bool has_errors() const;
    std::size_t error_count() const;
    std::size_t warning_count() const;
    const std::vector<Diagnostic>& all() const { return list_; }

    // Every diagnostic in the order reported, each with its source line and caret, notes
    // after it; followed by nothing else (the caller prints a summary if it wants one).
    std::string render() const;
    // One diagnostic, as render() writes it.
    std::string render(const Diagnostic& d) const;

  private:
    const SourceManager* sources_;
    std::vector<Diagnostic> list_;
    bool werror_ = false;
};

// The closest of the candidates to a misspelt name, compared case-insensitively by edit
// distance; empty when none is close enough to be a likely typo (at most a third of the
// name's length, and at least one edit allowed).
std::string closest_name(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace tavorin::stc
