// compiler/source/diagnostics.cpp
#include "compiler/source/diagnostics.h"

#include <algorithm>
#include <cctype>

namespace tavorin::stc {

Diagnostic& Diagnostics::error(SourceLoc loc, std::string message) {
    list_.push_back(Diagnostic{Severity::error, loc, std::move(message), {}, {}});
    return list_.back();
}

Diagnostic& Diagnostics::warning(SourceLoc loc, std::string message) {
    list_.push_back(Diagnostic{Severity::warning, loc, std::move(message), {}, {}});
    return list_.back();
}

void Diagnostics::add(Diagnostic d) {
    list_.push_back(std::move(d));
}

bool Diagnostics::has_errors() const {
    return error_count() != 0;
}

std::size_t Diagnostics::error_count() const {
    return static_cast<std::size_t>(std::count_if(list_.begin(), list_.end(), [&](const auto& d) {
        return d.severity == Severity::error || (werror_ && d.severity == Severity::warning);
    }));
}

std::size_t Diagnostics::warning_count() const {
    if (werror_) return 0;
    return static_cast<std::size_t>(std::count_if(
        list_.begin(), list_.end(), [](const auto& d) { return d.severity == Severity::warning; }));
}

namespace {

const char* severity_name(Severity s, bool werror) {
    switch (s) {
        case Severity::note:
            return "note";
        case Severity::warning:
            return werror ? "error" : "warning";
        case Severity::error:
            return "error";
    }
    return "error";
}

// "FILE:LINE:COL: " or "FILE: " when the position is unknown, "" when the file is too.
std::string location_prefix(const SourceManager& sources, const SourceLoc& loc) {
    if (loc.file >= sources.size()) return {};
    std::string out = sources.file(loc.file).name;
    if (loc.valid()) {
        out += ':' + std::to_string(loc.line) + ':' + std::to_string(loc.column);
    }
    return out + ": ";
}

// The source line with its number in a gutter, and under it a caret at the column and a '~'
// for each further byte the location covers (clipped to the line). Tabs before the caret are
// copied so that it lines up whatever the tab width. A very long line (generated or minified
// code) shows only a window around the caret, marked "...", so that many diagnostics on it
// do not repeat all of it.
void append_excerpt(std::string& out, const SourceManager& sources, const SourceLoc& loc) {
    constexpr std::size_t kLongLine = 240, kContext = 100;
    if (!loc.valid() || loc.file >= sources.size()) return;
    const SourceFile& file = sources.file(loc.file);
    if (loc.line > file.line_starts.size()) return;
    std::string_view text = file.line(loc.line);
    std::size_t caret = std::min<std::size_t>(loc.column == 0 ? 0 : loc.column - 1, text.size());
    std::string_view before, after;
    if (text.size() > kLongLine) {
        const std::size_t begin = caret > kContext ? caret - kContext : 0;
        const std::size_t end = std::min(text.size(), caret + kContext);
        if (begin > 0) before = "...";
        if (end < text.size()) after = "...";
        text = text.substr(begin, end - begin);
        caret = caret - begin + before.size();
    }
    std::string number = std::to_string(loc.line);
    const std::size_t width = std::max<std::size_t>(5, number.size());
    out.append(width - number.size(), ' ');
    out += number;
    out += " | ";
    out += before;
    out += text;
    out += after;
    out += '\n';
    out.append(width, ' ');
    out += " | ";
    const std::string_view shown = text.substr(0, caret - before.size());
    out.append(before.size(), ' ');
    for (char c : shown) out += c == '\t' ? '\t' : ' ';
    out += '^';
    const std::size_t rest = before.size() + text.size() - caret;  // bytes after the caret
    if (loc.length > 1 && rest > 1)
        out.append(std::min<std::size_t>(loc.length - 1, rest - 1), '~');
    out += '\n';
}

}  // namespace

std::string Diagnostics::render(const Diagnostic& d) const {
    std::string out = location_prefix(*sources_, d.loc);
    out += severity_name(d.severity, werror_);
    out += ": ";
    out += d.message;
    if (!d.suggestion.empty()) out += "; did you mean '" + d.suggestion + "'?";
    out += '\n';
    append_excerpt(out, *sources_, d.loc);
    for (const Note& n : d.notes) {
        out += location_prefix(*sources_, n.loc);
        out += "note: ";
        out += n.message;
        out += '\n';
    }
    return out;
}

std::string Diagnostics::render() const {
    std::string out;
    for (const Diagnostic& d : list_) out += render(d);
    return out;
}

namespace {

char fold(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Edit distance with insertions, deletions, substitutions and transpositions of two
// neighbours (optimal string alignment), case folded; stops early (returns limit + 1) once
// every entry of a row exceeds the limit.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
    std::vector<std::size_t> before(b.size() + 1), above(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) above[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1;
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) &&
                fold(a[i - 2]) == fold(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
            best = std::min(best, row[j]);
        }
        if (best > limit) return limit + 1;
        std::swap(before, above);
        std::swap(above, row);
    }
    return above[b.size()];
}

}  // namespace

std::string closest_name(std::string_view name, const std::vector<std::string>& candidates) {
    const std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
    std::size_t best_distance = limit + 1;
    const std::string* best = nullptr;
    for (const std::string& c : candidates) {
        const std::size_t gap =
            c.size() > name.size() ? c.size() - name.size() : name.size() - c.size();
        if (gap >= best_distance) continue;
        const std::size_t d = edit_distance(name, c, best_distance - 1);
        if (d < best_distance) {
            best_distance = d;
            best = &c;
        }
    }
    return best ? *best : std::string();
}

}  // namespace tavorin::stc
