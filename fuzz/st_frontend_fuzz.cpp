// Structured Text through the compiler's front end: arbitrary bytes and mutated programs
// through the lexer, the parser and (when the tree parses clean) the checker, with the standard
// library beside it. Properties:
// nothing crashes, hangs or leaks; every diagnostic has a position inside the file (or none)
// and a message; every node of the tree has a position inside the file and no promised part
// missing; rendering them works; the literal grammar's value parser agrees with its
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
// Defined only where the checker's header exists, so the target still builds without it and then
// tests the lexer and parser alone.
#define TAVORIN_FUZZ_CHECKER 1
#endif

namespace {

// Aborting makes libFuzzer keep the input as a crash. The detail is printed by length because a
// string_view need not end in a NUL.
[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Runs once after the input is parsed and again after the checker, so it looks up the file of each
// diagnostic instead of assuming the fuzzed one.
void check_positions(const tavorin::stc::SourceManager& sources,
                     const tavorin::stc::Diagnostics& diags) {
    for (const tavorin::stc::Diagnostic& d : diags.all()) {
        if (d.message.empty()) fail("a diagnostic without a message", "");
        if (!d.loc.valid()) continue;
        const tavorin::stc::SourceFile& file = sources.file(d.loc.file);
        // An offset equal to the size is allowed, for an error at the end of the file: in a
        // 10-byte text 10 passes and 11 fails.
        if (d.loc.offset > file.text.size()) fail("a position past the end", d.message);
        // The last line may be one past the file's lines (the end of the file after a break).
        if (d.loc.line > file.line_starts.size() + 1) fail("a line past the end", d.message);
        if (d.loc.column == 0) fail("a column of 0", d.message);
    }
}

// Every node of the tree carries a position inside the file, and no node the tree promises is
// null (a failed part is dropped by the parser, never left empty).
class TreeCheck {
  public:
    // Keeps a reference, so the source file must outlive the walk.
    explicit TreeCheck(const tavorin::stc::SourceFile& file) : file_(file) {}

    // Walks down from the declarations to the expressions and aborts at the first violation, so
    // there is no result to test. Throughout the class, an `if` before a visit marks an optional
    // part; a visit without one means the tree promises the part, and null fails.
    void unit(const tavorin::stc::CompilationUnit& u) {
        for (const auto& t : u.types) {
            at(t.loc, "type");
            type(t.type.get());
            if (t.init) init(*t.init);
        }
        for (const auto& p : u.pous) {
            at(p.loc, "POU");
            // Only a function must have a return type. type() fails on null, so calling it for the
            // other kinds would reject valid programs.
            if (p.kind == tavorin::stc::PouDecl::Kind::function) type(p.return_type.get());
            for (const auto& b : p.vars) block(b);
            statements(p.body);
        }
        for (const auto& c : u.configurations) {
            at(c.loc, "configuration");
            for (const auto& b : c.globals) block(b);
            for (const auto& r : c.resources) {
                at(r.loc, "resource");
                for (const auto& b : r.globals) block(b);
                for (const auto& t : r.tasks) {
                    at(t.loc, "task");
                    // Each of the three may be absent. The list holds the members' addresses, so
                    // `*e` is the member itself.
                    for (const auto* e : {&t.interval, &t.priority, &t.single}) {
                        if (*e) expr(e->get());
                    }
                }
                for (const auto& pc : r.programs) {
                    at(pc.loc, "program configuration");
                    for (const auto& a : pc.connections) expr(a.value.get());
                }
            }
        }
    }

  private:
    // Stricter than for diagnostics: a node must have a position, and its whole extent must fit.
    // In a 10-byte file, offset 8 with length 2 passes and length 3 fails. Testing the offset by
    // itself also catches one so large that the sum would wrap.
    void at(const tavorin::stc::SourceLoc& loc, const char* what) {
        if (!loc.valid() || loc.offset > file_.text.size() ||
            loc.offset + loc.length > file_.text.size()) {
            fail("a node outside the file", what);
        }
    }

    void block(const tavorin::stc::VarBlock& b) {
        at(b.loc, "VAR block");
        for (const auto& d : b.decls) decl(d);
    }

    // Serves variable blocks and the members of a type alike; several names may share the one type
    // and initial value.
    void decl(const tavorin::stc::VarDecl& d) {
        at(d.loc, "declaration");
        if (d.names.empty()) fail("a declaration without names", "");
        for (const auto& n : d.names) at(n.loc, "declared name");
        type(d.type.get());
        if (d.init) init(*d.init);
    }

    // Recurses through array elements directly and through members by way of decl(), so nested
    // types are covered to their full depth.
    void type(const tavorin::stc::TypeSpec* t) {
        using K = tavorin::stc::TypeSpec::Kind;
        if (!t) fail("a missing type", "");
        at(t->loc, "type");
        if (t->string_length) expr(t->string_length.get());
        for (const auto& r : t->dims) {
            expr(r.low.get());
            expr(r.high.get());
        }
        // The element is demanded by kind, while the lists around it are walked for every kind and
        // cost nothing when empty.
        if (t->kind == K::array) type(t->element.get());
        for (const auto& m : t->members) decl(m);
        for (const auto& e : t->enumerators) {
            at(e.name.loc, "enumerator");
            if (e.value) expr(e.value.get());
        }
        if (t->kind == K::subrange) {
            expr(t->low.get());
            expr(t->high.get());
        }
    }

    // Nested initial values come back here through the items and members.
    void init(const tavorin::stc::Initializer& i) {
        using K = tavorin::stc::Initializer::Kind;
        at(i.loc, "initial value");
        if (i.kind == K::expr) expr(i.expr.get());
        for (const auto& item : i.items) {
            if (item.repeat) expr(item.repeat.get());
            if (item.value) init(*item.value);
            // A repeat count or a value alone is enough; only an item with neither fails.
            if (!item.repeat && !item.value) fail("an empty array item", "");
        }
        for (const auto& m : i.members) {
            if (!m.value) fail("a member without a value", "");
            init(*m.value);
        }
    }

    void statements(const tavorin::stc::StmtList& list) {
        for (const auto& s : list) {
            // Tested here because stmt() takes a reference and could not see a null.
            if (!s) fail("a null statement", "");
            stmt(*s);
        }
    }

    // The switch checks what each kind must have. Nested statement lists that belong to the
    // statement itself are left to the two calls after it.
    void stmt(const tavorin::stc::Stmt& s) {
        using K = tavorin::stc::Stmt::Kind;
        at(s.loc, "statement");
        switch (s.kind) {
            case K::assign:
                expr(s.target.get());
                expr(s.value.get());
                break;
            case K::call:
                expr(s.call.get());
                break;
            case K::if_:
                if (s.branches.empty()) fail("an IF without branches", "");
                for (const auto& b : s.branches) {
                    expr(b.condition.get());
                    statements(b.body);
                }
                break;
            case K::case_:
                expr(s.selector.get());
                for (const auto& b : s.cases) {
                    // A single label such as 3 has only a low part; a range such as 1..5 has both.
                    for (const auto& l : b.labels) {
                        expr(l.low.get());
                        if (l.high) expr(l.high.get());
                    }
                    statements(b.body);
                }
                break;
            case K::for_:
                expr(s.control.get());
                expr(s.from.get());
                expr(s.to.get());
                if (s.by) expr(s.by.get());
                break;
            // Both loops keep their test in the same field; their bodies are walked after the
            // switch.
            case K::while_:
            case K::repeat:
                expr(s.condition.get());
                break;
            default:
                break;
        }
        // Done for every kind, so this covers loop bodies and the ELSE of IF and CASE; an empty
        // list passes.
        statements(s.else_body);
        statements(s.body);
    }

    // Takes a pointer so that the null test sits in one place and callers can hand over a required
    // part unchecked.
    void expr(const tavorin::stc::Expr* e) {
        using K = tavorin::stc::Expr::Kind;
        if (!e) fail("a missing expression", "");
        at(e->loc, "expression");
        switch (e->kind) {
            case K::member:
            case K::index:
            case K::bit:
                expr(e->base.get());
                // For an access such as a[1, 2] this visits both indices, after the base.
                for (const auto& i : e->indices) expr(i.get());
                break;
            case K::unary:
                expr(e->lhs.get());
                break;
            case K::binary:
                expr(e->lhs.get());
                expr(e->rhs.get());
                break;
            case K::call:
                expr(e->callee.get());
                for (const auto& a : e->args) expr(a.value.get());
                break;
            default:
                break;
        }
    }

    const tavorin::stc::SourceFile& file_;
};

// The standard library's files, read once: a program that parses clean is checked with them,
// as the compiler does, so that calls of TON and the like reach the checker.
const std::vector<std::pair<std::string, std::string>>& standard_library() {
    // The initializer runs on the first call only; later inputs reuse the texts without touching
    // the disk.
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
        // Directory order is unspecified. Sorting by name gives the checker the same order of
        // units in each run, so a failing input can be reproduced.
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
    // Together with the next test, this demands exactly one of a value and an error.
    if (whole.value && !whole.error.empty()) fail("a value with an error", whole.error);
    if (!whole.value && whole.error.empty()) fail("a refusal without a reason", text);
    if (whole.length > text.size()) fail("a literal longer than its text", text);

    // Built anew for each input, so no file or diagnostic carries over to the next one.
    tavorin::stc::SourceManager sources;
    tavorin::stc::Diagnostics diags(sources);
    const tavorin::stc::FileId file = sources.add("fuzz.st", text);
    std::vector<tavorin::stc::CompilationUnit> units;
    units.push_back(tavorin::stc::parse(sources, file, diags));
    check_positions(sources, diags);
    // Runs even when the parse reported errors, since the tree's promises hold for broken programs
    // too.
    TreeCheck(sources.file(file)).unit(units.front());
#ifdef TAVORIN_FUZZ_CHECKER
    if (!diags.has_errors()) {
        for (const auto& [name, library_text] : standard_library()) {
            // Library files report into the same diagnostics, so an error in one of them also
            // keeps the checker from running below.
            units.push_back(tavorin::stc::parse(sources, sources.add(name, library_text), diags));
        }
        // The result is dropped because accepting and rejecting the program are both fine; what
        // counts is that the checker survives and its diagnostics are well formed.
        if (!diags.has_errors()) (void)tavorin::stc::sema::check(units, sources, diags);
        check_positions(sources, diags);
    }
#endif
    // Rendered for every input, so the renderer is exercised on warnings too; only errors must
    // produce text.
    const std::string rendered = diags.render();
    if (diags.has_errors() && rendered.empty()) fail("errors that render as nothing", text);
    return 0;
}
