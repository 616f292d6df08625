// tests/compiler/sema/check_fixture.h
// Parses and checks ST texts the way the compiler does: the given file(s), optionally with the
// standard library's files from the source tree, and keeps everything alive for inspection.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/sema/checker.h"
#include "compiler/source/diagnostics.h"
#include "compiler/syntax/parser.h"

namespace tavorin::stc::test {

struct Checked {
    SourceManager sources;
    std::unique_ptr<Diagnostics> diags;
    std::vector<CompilationUnit> units;
    sema::CheckedProgram program;
    bool syntax_errors = false;

    // The first line of each rendered diagnostic and note ("test.st:3:5: error: ..."), without
    // the source lines and carets.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(diags->render());
        static const std::regex head(R"(^\S+:\d+:\d+: (error|warning|note): .*)");
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, head)) out.push_back(line);
        }
        return out;
    }
};

inline void add_standard_library(Checked& c) {
    const std::filesystem::path dir =
        std::filesystem::path(TAVORIN_SOURCE_DIR) / "compiler" / "stdlib";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".st") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f);
        std::stringstream text;
        text << in.rdbuf();
        const FileId id = c.sources.add("<builtin>/" + f.filename().string(), text.str());
        c.units.push_back(parse(c.sources, id, *c.diags));
    }
}

// texts: {name, text} pairs, checked together.
inline std::unique_ptr<Checked> check_files(
    const std::vector<std::pair<std::string, std::string>>& texts, bool with_library = false) {
    auto c = std::make_unique<Checked>();
    c->diags = std::make_unique<Diagnostics>(c->sources);
    for (const auto& [name, text] : texts) {
        const FileId id = c->sources.add(name, text);
        c->units.push_back(parse(c->sources, id, *c->diags));
    }
    if (with_library) add_standard_library(*c);
    c->syntax_errors = c->diags->has_errors();
    c->program = sema::check(c->units, c->sources, *c->diags);
    return c;
}

inline std::unique_ptr<Checked> check_text(const std::string& text, bool with_library = false) {
    return check_files({{"test.st", text}}, with_library);
}

}  // namespace tavorin::stc::test
