// Structured Text through the compiler's front end: arbitrary bytes and mutated programs
// through the lexer, the parser and (when the tree parses clean) the checker, with the standard
// library beside it. Properties:
// nothing crashes, hangs or leaks; every diagnostic has a position inside the file (or none)
// and a message; rendering them works; the literal grammar's value parser agrees with its
// scanner on the same text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/source/diagnostics.h"
#include "compiler/syntax/literal.h"
#include "compiler/syntax/parser.h"
#if __has_include("compiler/sema/checker.h")
#include "compiler/sema/checker.h"
#define TAVORIN_FUZZ_CHECKER 1
#endif

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_positions(const tavorin::stc::SourceManager& sources,
                     const tavorin::stc::Diagnostics& diags) {
    for (const tavorin::stc::Diagnostic& d : diags.all()) {
        if (d.message.empty()) fail("a diagnostic without a message", "");
        if (!d.loc.valid()) continue;
        const tavorin::stc::SourceFile& file = sources.file(d.loc.file);
        if (d.loc.offset > file.text.size()) fail("a position past the end", d.message);
        // The last line may be one past the file's lines (the end of the file after a break).
        if (d.loc.line > file.line_starts.size() + 1) fail("a line past the end", d.message);
        if (d.loc.column == 0) fail("a column of 0", d.message);
    }
}

// The standard library's files, read once: a program that parses clean is checked with them,
// as the compiler does, so that calls of TON and the like reach the checker.
const std::vector<std::pair<std::string, std::string>>& standard_library() {
    static const std::vector<std::pair<std::string, std::string>> files = [] {
        std::vector<std::pair<std::string, std::string>> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(TAVORIN_STDLIB_DIR, ec)) {
            if (entry.path().extension() != ".st") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            out.emplace_back("<builtin>/" + entry.path().filename().string(), text.str());
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The value parser's entry on the same bytes: a value means the scanner took it all.
    const tavorin::stc::LiteralScan whole = tavorin::stc::parse_literal(text);
    if (whole.value && !whole.error.empty()) fail("a value with an error", whole.error);
    if (!whole.value && whole.error.empty()) fail("a refusal without a reason", text);
    if (whole.length > text.size()) fail("a literal longer than its text", text);

    tavorin::stc::SourceManager sources;
    tavorin::stc::Diagnostics diags(sources);
    const tavorin::stc::FileId file = sources.add("fuzz.st", text);
    std::vector<tavorin::stc::CompilationUnit> units;
    units.push_back(tavorin::stc::parse(sources, file, diags));
    check_positions(sources, diags);
#ifdef TAVORIN_FUZZ_CHECKER
    if (!diags.has_errors()) {
        for (const auto& [name, library_text] : standard_library()) {
            units.push_back(tavorin::stc::parse(sources, sources.add(name, library_text), diags));
        }
        if (!diags.has_errors()) (void)tavorin::stc::sema::check(units, sources, diags);
        check_positions(sources, diags);
    }
#endif
    const std::string rendered = diags.render();
    if (diags.has_errors() && rendered.empty()) fail("errors that render as nothing", text);
    return 0;
}
