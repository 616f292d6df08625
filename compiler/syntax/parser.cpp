// compiler/syntax/parser.cpp
// Recursive descent, one function per grammar rule, in the order of the grammar:
//
//   unit          := { type_block | pou | configuration } EOF
//   type_block    := TYPE { name ':' type_spec [':=' initializer] ';' } END_TYPE
//   pou           := (PROGRAM name | FUNCTION_BLOCK name | FUNCTION name ':' type_spec)
//                    { var_block } statements END_PROGRAM | END_FUNCTION_BLOCK | END_FUNCTION
//   configuration := CONFIGURATION name { var_block }
//                    ( { resource } | resource_body ) END_CONFIGURATION
//   resource      := RESOURCE name ON name resource_body END_RESOURCE
//   resource_body := { var_block } { task | program_config }
//   task          := TASK name '(' name ':=' expression { ',' ... } ')' ';'
//   program_config:= PROGRAM name [WITH name] ':' name [ '(' arguments ')' ] ';'
//   var_block     := VAR... [CONSTANT] [RETAIN | NON_RETAIN] { var_decl } END_VAR
//   var_decl      := name { ',' name } [AT address] ':' type_spec [':=' initializer] ';'
//   type_spec     := ARRAY '[' range { ',' range } ']' OF type_spec
//                  | STRUCT { var_decl } END_STRUCT
//                  | '(' enumerator { ',' enumerator } ')'
//                  | STRING [ '(' expression ')' | '[' expression ']' ]
//                  | name [ '(' expression '..' expression ')' | '(' enumerators ')' ]
//   initializer   := '[' array_item { ',' array_item } ']'
//                  | '(' name ':=' initializer { ',' ... } ')' | expression
//   statement     := postfix ':=' expression ';' | postfix '(' args ')' ';'
//                  | IF expression THEN statements { ELSIF ... } [ELSE statements] END_IF ';'
//                  | CASE expression OF { labels ':' statements } [ELSE statements] END_CASE ';'
//                  | FOR name ':=' expression TO expression [BY expression] DO statements
//                    END_FOR ';'
//                  | WHILE expression DO statements END_WHILE ';'
//                  | REPEAT statements UNTIL expression END_REPEAT ';'
//                  | EXIT ';' | CONTINUE ';' | RETURN ';' | ';'
//   expression    := precedence climbing over kBinaryOperators, operands are unary
//   unary         := ('-' | '+' | NOT) unary | postfix
//   postfix       := primary { '.' name | '.' digits | '[' expression { ',' expression } ']'
//                    | '(' args ')' }
//   primary       := literal | name | name '#' name | '(' expression ')'
//                  | (MOD | AND | OR | XOR) '(' | NOT '(' name (':=' | '=>')   a function
//
// Positions of "expected" errors: a missing token is reported right after the end of the
// previous token, where it belongs ("expected ';' after the assignment"); a missing construct
// ("expected an expression") at the token found instead; a missing END_xxx at the keyword that
// opened the block, with a note where the parser found something else.
//
// Recovery: a statement or declaration that fails is skipped to its ';' (or to the next token
// that ends or starts a block) and dropped from the tree, so that the tree holds no null where
// ast.h promises a node. A missing ';' before a new line or a keyword is only reported.
//
// Speed: the tokens are lexed once into a vector and read by index; nothing is copied but the
// names and literals the tree keeps.
#include "compiler/syntax/parser.h"

#include <algorithm>
#include <array>
#include <limits>

#include "compiler/syntax/lexer.h"

namespace tavorin::stc {
namespace {

// Recursion (parentheses, unary operators, nested statements, types and initialisers).
constexpr int kMaxNesting = 200;
// Depth of an expression tree including left-associative chains (a + b + c ...), which the
// later passes walk recursively.
constexpr int kMaxExpressionDepth = 1000;

struct BinaryOperator {
    Tok token;
    BinaryOp op;
    int precedence;  // higher binds tighter
};

// The 3rd edition's precedence, lowest first; every binary operator is left-associative.
constexpr std::array<BinaryOperator, 16> kBinaryOperators = {{
    {Tok::kw_or, BinaryOp::or_, 1},
    {Tok::kw_xor, BinaryOp::xor_, 2},
    {Tok::kw_and, BinaryOp::and_, 3},
    {Tok::ampersand, BinaryOp::and_, 3},
    {Tok::eq, BinaryOp::eq, 4},
    {Tok::ne, BinaryOp::ne, 4},
    {Tok::lt, BinaryOp::lt, 5},
    {Tok::gt, BinaryOp::gt, 5},
    {Tok::le, BinaryOp::le, 5},
    {Tok::ge, BinaryOp::ge, 5},
    {Tok::plus, BinaryOp::add, 6},
    {Tok::minus, BinaryOp::sub, 6},
    {Tok::star, BinaryOp::mul, 7},
    {Tok::slash, BinaryOp::div, 7},
    {Tok::kw_mod, BinaryOp::mod, 7},
    {Tok::power, BinaryOp::power, 8},
}};

const BinaryOperator* binary_operator(Tok t) {
    for (const BinaryOperator& b : kBinaryOperators) {
        if (b.token == t) return &b;
    }
    return nullptr;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_var_keyword(Tok t) {
    switch (t) {
        case Tok::kw_var:
        case Tok::kw_var_input:
        case Tok::kw_var_output:
        case Tok::kw_var_in_out:
        case Tok::kw_var_temp:
        case Tok::kw_var_global:
        case Tok::kw_var_external:
        case Tok::kw_var_access:
            return true;
        default:
            return false;
    }
}

// The section a VAR keyword opens.
VarSection section_of(Tok var_keyword) {
    switch (var_keyword) {
        case Tok::kw_var_input:
            return VarSection::input;
        case Tok::kw_var_output:
            return VarSection::output;
        case Tok::kw_var_in_out:
            return VarSection::in_out;
        case Tok::kw_var_temp:
            return VarSection::temp;
        case Tok::kw_var_global:
            return VarSection::global;
        case Tok::kw_var_external:
            return VarSection::external;
        case Tok::kw_var_access:
            return VarSection::config_access;
        default:
            return VarSection::local;
    }
}

bool is_statement_keyword(Tok t) {
    switch (t) {
        case Tok::kw_if:
        case Tok::kw_case:
        case Tok::kw_for:
        case Tok::kw_while:
        case Tok::kw_repeat:
        case Tok::kw_exit:
        case Tok::kw_continue:
        case Tok::kw_return:
            return true;
        default:
            return false;
    }
}

// Tokens that end or begin a declaration-level unit: a statement list never runs past them.
bool is_unit_boundary(Tok t) {
    switch (t) {
        case Tok::end_of_file:
        case Tok::kw_end_program:
        case Tok::kw_end_function:
        case Tok::kw_end_function_block:
        case Tok::kw_end_configuration:
        case Tok::kw_end_resource:
        case Tok::kw_program:
        case Tok::kw_function:
        case Tok::kw_function_block:
        case Tok::kw_type:
        case Tok::kw_configuration:
        case Tok::kw_resource:
            return true;
        default:
            return is_var_keyword(t);
    }
}

// The closers of compound statements (and the keywords between their parts).
bool is_statement_closer(Tok t) {
    switch (t) {
        case Tok::kw_end_if:
        case Tok::kw_elsif:
        case Tok::kw_else:
        case Tok::kw_end_case:
        case Tok::kw_end_for:
        case Tok::kw_end_while:
        case Tok::kw_until:
        case Tok::kw_end_repeat:
            return true;
        default:
            return false;
    }
}

// Keywords a misspelt statement word is compared with, for "did you mean".
const std::vector<std::string>& statement_words() {
    static const std::vector<std::string> words = {
        "IF",      "THEN",     "ELSIF",     "ELSE",        "END_IF",       "CASE",
        "OF",      "END_CASE", "FOR",       "TO",          "BY",           "DO",
        "END_FOR", "WHILE",    "END_WHILE", "REPEAT",      "UNTIL",        "END_REPEAT",
        "EXIT",    "CONTINUE", "RETURN",    "END_PROGRAM", "END_FUNCTION", "END_FUNCTION_BLOCK",
        "END_VAR"};
    return words;
}

class Parser {
  public:
    Parser(const SourceManager& sources, FileId file, Diagnostics& diags)
        : diags_(diags), file_(file) {
        // The lexer's faults are merged into the parser's in source order.
        Diagnostics lexer_faults(sources);
        Lexed lexed = lex(sources, file, lexer_faults);
        lexer_faults_ = lexer_faults.all();
        unterminated_lines_ = std::move(lexed.unterminated_lines);
        literals_ = std::move(lexed.literals);
        // Pragmas leave the token stream (compacted in place); each remaining token knows the
        // pragmas before it.
        toks_ = std::move(lexed.tokens);
        pragmas_before_.reserve(toks_.size());
        std::size_t kept = 0;
        uint32_t run_start = 0;
        for (std::size_t i = 0; i < toks_.size(); ++i) {
            if (toks_[i].kind == Tok::pragma) {
                pragma_texts_.emplace_back(toks_[i].text);
                continue;
            }
            toks_[kept++] = toks_[i];
            pragmas_before_.emplace_back(run_start, static_cast<uint32_t>(pragma_texts_.size()));
            run_start = static_cast<uint32_t>(pragma_texts_.size());
        }
        toks_.resize(kept);
    }

    CompilationUnit unit() {
        CompilationUnit u;
        u.file = file_;
        bool reported = false;  // one error for a run of tokens skipped at the top level
        while (!at(Tok::end_of_file)) {
            switch (kind()) {
                case Tok::kw_type:
                    type_block(u.types);
                    reported = false;
                    break;
                case Tok::kw_program:
                case Tok::kw_function:
                case Tok::kw_function_block: {
                    PouDecl p = pou();
                    // A function whose return type failed is dropped (its error is reported).
                    if (p.kind != PouDecl::Kind::function || p.return_type) {
                        u.pous.push_back(std::move(p));
                    }
                    reported = false;
                    break;
                }
                case Tok::kw_configuration:
                    u.configurations.push_back(configuration());
                    reported = false;
                    break;
                default:
                    if (!reported) {
                        Diagnostic* d = error_here(
                            "expected TYPE, FUNCTION, FUNCTION_BLOCK, PROGRAM or CONFIGURATION, "
                            "found " +
                            found());
                        if (d && at(Tok::identifier)) {
                            static const std::vector<std::string> words = {
                                "TYPE", "FUNCTION", "FUNCTION_BLOCK", "PROGRAM", "CONFIGURATION"};
                            d->suggestion = closest_name(upper(tok().text), words);
                        }
                        reported = true;
                    }
                    advance();
                    break;
            }
        }
        flush_lexer_faults(std::numeric_limits<uint32_t>::max());
        return u;
    }

  private:
    // ---- Tokens ----------------------------------------------------------------------------

    const Token& tok() const { return toks_[pos_]; }
    const Token& ahead(std::size_t n) const { return toks_[std::min(pos_ + n, toks_.size() - 1)]; }
    Tok kind() const { return toks_[pos_].kind; }
    bool at(Tok k) const { return toks_[pos_].kind == k; }

    void advance() {
        if (pos_ + 1 < toks_.size()) {
            const SourceLoc& l = toks_[pos_].loc;
            prev_end_ = l;
            prev_end_.offset = l.offset + l.length;
            prev_end_.column = l.column + l.length;
            prev_end_.length = 1;
            ++pos_;
        }
    }

    bool accept(Tok k) {
        if (!at(k)) return false;
        advance();
        return true;
    }

    // The position right after the previous token, where a missing token belongs.
    SourceLoc after_previous() const { return prev_end_.valid() ? prev_end_ : tok().loc; }

    // A node's location from its first token to the end of the last one consumed.
    SourceLoc span_from(const SourceLoc& start) const {
        SourceLoc l = start;
        if (prev_end_.valid() && prev_end_.offset > start.offset) {
            l.length = prev_end_.offset - start.offset;
        }
        return l;
    }

    std::string found() const { return describe(tok()); }

    static std::string describe(const Token& t) {
        if (t.kind == Tok::end_of_file) return "the end of the file";
        std::string_view text = t.text;
        const bool string = t.kind == Tok::literal && !text.empty() && text[0] == '\'';
        std::string shown(text.substr(0, 24));
        if (text.size() > 24) shown.replace(21, 3, "...");
        return string ? "the string " + shown : "'" + shown + "'";
    }

    Ident ident() const {
        Ident i;
        i.text = std::string(tok().text);
        i.key = upper(tok().text);
        i.loc = tok().loc;
        return i;
    }

    // ---- Diagnostics -----------------------------------------------------------------------

    // One error per position: a second fault found at the same place is a consequence.
    Diagnostic* error_at(SourceLoc loc, std::string message) {
        if (too_deep_ || loc.offset == last_error_offset_) return nullptr;
        if (std::binary_search(unterminated_lines_.begin(), unterminated_lines_.end(), loc.line)) {
            return nullptr;  // the line's rest is in the unterminated string
        }
        last_error_offset_ = loc.offset;
        flush_lexer_faults(loc.offset);
        return &diags_.error(loc, std::move(message));
    }

    // Reports the lexer's faults that stand before `offset`.
    void flush_lexer_faults(uint32_t offset) {
        while (next_lexer_fault_ < lexer_faults_.size() &&
               lexer_faults_[next_lexer_fault_].loc.offset <= offset) {
            diags_.add(std::move(lexer_faults_[next_lexer_fault_++]));
        }
    }
    Diagnostic* error_here(std::string message) { return error_at(tok().loc, std::move(message)); }

    // A required token: consumed, or reported right after the previous token.
    // A keyword misspelt on the same line (THNE) is taken for the keyword, with a suggestion.
    bool expect(Tok k, std::string_view context) {
        if (accept(k)) return true;
        Diagnostic* d = error_at(after_previous(), "expected " + std::string(spelling(k)) + " " +
                                                       std::string(context) + ", found " + found());
        if (is_keyword(k) && at(Tok::identifier) && tok().loc.line == prev_end_.line) {
            const std::string_view quoted = spelling(k);
            const std::string word(quoted.substr(1, quoted.size() - 2));
            if (!closest_name(upper(tok().text), {word}).empty()) {
                if (d) d->suggestion = word;
                advance();
                return true;
            }
        }
        return false;
    }

    bool expect_name(Ident& out, std::string_view context) {
        if (at(Tok::identifier)) {
            out = ident();
            advance();
            return true;
        }
        std::string what = is_keyword(kind()) ? "the keyword " + found() : found();
        error_at(is_keyword(kind()) ? tok().loc : after_previous(),
                 "expected " + std::string(context) + ", found " + what);
        return false;
    }

    // A block that was never closed: reported at its opening keyword, with a note where the
    // parser found something else.
    void unclosed(const SourceLoc& opener, std::string_view opener_text, Tok closer) {
        flush_lexer_faults(tok().loc.offset);  // found here, after what stands before
        Diagnostic* d =
            error_at(opener, "expected " + std::string(spelling(closer)) + " to close this '" +
                                 std::string(opener_text) + "', found " + found());
        if (d)
            d->notes.push_back({tok().loc, "'" + std::string(opener_text) + "' still open here"});
    }

    // The ';' that ends a statement or declaration. When it is missing before a new line or
    // a keyword the parser goes on there; otherwise it skips to the next ';'.
    void end_with_semicolon(std::string_view context) {
        if (expect(Tok::semicolon, context)) return;
        const bool new_line = tok().loc.line > prev_end_.line;
        if (new_line || is_keyword(kind()) || at(Tok::end_of_file)) return;
        skip_statement();
    }

    // Skips to the end of the current statement: past its ';', or up to a keyword that ends
    // or begins a block.
    void skip_statement() {
        while (!at(Tok::end_of_file)) {
            if (accept(Tok::semicolon)) return;
            const Tok k = kind();
            if (is_statement_closer(k) || is_unit_boundary(k) || is_statement_keyword(k) ||
                k == Tok::kw_end_var || k == Tok::kw_end_struct || k == Tok::kw_end_type) {
                return;
            }
            advance();
        }
    }

    // Skips a declaration to its ';', or up to the keyword that ends its block.
    void skip_declaration() {
        while (!at(Tok::end_of_file)) {
            if (accept(Tok::semicolon)) return;
            const Tok k = kind();
            if (k == Tok::kw_end_var || k == Tok::kw_end_struct || k == Tok::kw_end_type ||
                is_unit_boundary(k) || is_statement_keyword(k) || k == Tok::kw_task ||
                k == Tok::kw_end_resource) {
                return;
            }
            advance();
        }
    }

    // Limits recursion: past kMaxNesting the rest of the file is abandoned with one error.
    class Nesting {
      public:
        explicit Nesting(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxNesting && !p_.too_deep_) {
                p_.error_here("nesting is too deep (more than " + std::to_string(kMaxNesting) +
                              " levels); the rest of the file is not read");
                p_.too_deep_ = true;
                p_.pos_ = p_.toks_.size() - 1;
            }
        }
        ~Nesting() { --p_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        bool ok() const { return !p_.too_deep_; }

      private:
        Parser& p_;
    };

    // ---- Declarations ----------------------------------------------------------------------

    std::vector<std::string> pragmas_before_current() const {
        const auto [begin, end] = pragmas_before_[pos_];
        return std::vector<std::string>(pragma_texts_.begin() + begin, pragma_texts_.begin() + end);
    }

    // pou := (PROGRAM name | FUNCTION_BLOCK name | FUNCTION name ':' type_spec)
    //        { var_block } statements END_xxx
    PouDecl pou() {
        PouDecl p;
        p.loc = tok().loc;
        p.pragmas = pragmas_before_current();
        Tok closer = Tok::kw_end_program;
        std::string_view keyword = "PROGRAM";
        if (at(Tok::kw_function)) {
            p.kind = PouDecl::Kind::function;
            closer = Tok::kw_end_function;
            keyword = "FUNCTION";
        } else if (at(Tok::kw_function_block)) {
            p.kind = PouDecl::Kind::function_block;
            closer = Tok::kw_end_function_block;
            keyword = "FUNCTION_BLOCK";
        }
        advance();
        expect_name(p.name, "a name after '" + std::string(keyword) + "'");
        if (p.kind == PouDecl::Kind::function) {
            if (expect(Tok::colon, "and the return type after the function's name")) {
                p.return_type = type_spec();
            }
        }
        for (std::string& text : pragmas_before_current()) p.pragmas.push_back(std::move(text));
        while (is_var_keyword(kind())) p.vars.push_back(var_block());
        p.body = statements();
        if (at(closer)) {
            p.end_loc = tok().loc;
            advance();
            accept(Tok::semicolon);
        } else if (at(Tok::kw_end_program) || at(Tok::kw_end_function) ||
                   at(Tok::kw_end_function_block)) {
            error_here("expected " + std::string(spelling(closer)) + " to close '" +
                       std::string(keyword) + " " + p.name.text + "', found " + found());
            p.end_loc = tok().loc;
            advance();
            accept(Tok::semicolon);
        } else {
            unclosed(p.loc, keyword, closer);
            p.end_loc = tok().loc;
        }
        return p;
    }

    // var_block := VAR... [CONSTANT] [RETAIN | NON_RETAIN] { var_decl } END_VAR
    VarBlock var_block() {
        VarBlock b;
        b.loc = tok().loc;
        const std::string keyword = upper(tok().text);
        b.section = section_of(kind());
        if (b.section == VarSection::config_access) {
            error_here("VAR_ACCESS is not supported");
        }
        advance();
        while (at(Tok::kw_constant) || at(Tok::kw_retain) || at(Tok::kw_non_retain)) {
            if (at(Tok::kw_constant)) {
                if (b.constant) error_here("CONSTANT is given twice");
                b.constant = true;
            } else {
                if (b.retain != RetainMode::unspecified) {
                    error_here("a block is either RETAIN or NON_RETAIN, once");
                }
                b.retain = at(Tok::kw_retain) ? RetainMode::retain : RetainMode::non_retain;
            }
            advance();
        }
        while (true) {
            if (accept(Tok::kw_end_var)) return b;
            if (at(Tok::identifier)) {
                // A name followed by ':=', '(', '.' or '[' begins a statement: END_VAR is missing.
                const Tok next = ahead(1).kind;
                if (next == Tok::assign || next == Tok::lparen || next == Tok::dot ||
                    next == Tok::lbracket) {
                    break;
                }
                if (misspelt_end(Tok::kw_end_var)) return b;
                var_decl(b.decls);
                continue;
            }
            if (is_keyword(kind()) || at(Tok::end_of_file)) break;
            error_here("expected a variable declaration or 'END_VAR', found " + found());
            const std::size_t before = pos_;
            skip_declaration();
            if (pos_ == before) advance();
        }
        unclosed(b.loc, keyword, Tok::kw_end_var);
        return b;
    }

    // A word where a declaration or the block's end belongs, that is no declaration (no ':',
    // ',' or AT follows) and looks like the end (END_VRA): reported and taken as the end.
    bool misspelt_end(Tok closer) {
        const Tok next = ahead(1).kind;
        if (next == Tok::colon || next == Tok::comma || next == Tok::kw_at) return false;
        const std::string_view quoted = spelling(closer);
        const std::vector<std::string> end = {std::string(quoted.substr(1, quoted.size() - 2))};
        const std::string close = closest_name(upper(tok().text), end);
        if (close.empty()) return false;
        Diagnostic* d =
            error_here("expected a declaration or " + std::string(quoted) + ", found " + found());
        if (d) d->suggestion = close;
        advance();
        return true;
    }

    // var_decl := name { ',' name } [AT address] ':' type_spec [':=' initializer] ';'
    // The declaration is dropped when a part of it fails.
    void var_decl(std::vector<VarDecl>& out) {
        VarDecl d;
        d.loc = tok().loc;
        d.names.push_back(ident());
        advance();
        bool ok = true;
        while (ok && accept(Tok::comma))
            ok = expect_name(d.names.emplace_back(), "a name after ','");
        if (ok && accept(Tok::kw_at)) {
            if (at(Tok::address)) {
                d.at = decode_address(tok().text);
                if (d.at) d.at->loc = tok().loc;
                ok = d.at.has_value();  // a malformed address has been reported by the lexer
                advance();
            } else {
                error_at(after_previous(),
                         "expected a located address such as %IX0.3 after 'AT', found " + found());
                ok = false;
            }
        }
        if (ok && !expect(Tok::colon, d.names.size() > 1 ? "after the names of the variables"
                                                         : "after the variable's name")) {
            // x INT; the type follows on the same line: read it as if the ':' were there.
            ok = tok().loc.line == prev_end_.line &&
                 (at(Tok::identifier) || at(Tok::kw_array) || at(Tok::kw_struct));
        }
        if (ok) {
            d.type = type_spec();
            ok = d.type != nullptr;
        }
        if (ok && at(Tok::eq)) error_here("expected ':=' before the initial value, found '='");
        if (ok && (accept(Tok::assign) || accept(Tok::eq))) {
            d.init = initializer();
            ok = d.init != nullptr;
        }
        if (!ok) {
            skip_declaration();
            return;
        }
        end_with_semicolon("after the declaration");
        out.push_back(std::move(d));
    }

    // type_block := TYPE { name ':' type_spec [':=' initializer] ';' } END_TYPE
    void type_block(std::vector<TypeDecl>& out) {
        const SourceLoc opener = tok().loc;
        advance();
        while (at(Tok::identifier)) {
            if (misspelt_end(Tok::kw_end_type)) return;
            TypeDecl t;
            t.loc = tok().loc;
            t.name = ident();
            advance();
            bool ok = expect(Tok::colon, "after the type's name");
            if (ok) {
                t.type = type_spec();
                ok = t.type != nullptr;
            }
            if (ok && accept(Tok::assign)) {
                t.init = initializer();
                ok = t.init != nullptr;
            }
            if (!ok) {
                skip_declaration();
                continue;
            }
            end_with_semicolon("after the type declaration");
            out.push_back(std::move(t));
        }
        if (accept(Tok::kw_end_type)) return;
        unclosed(opener, "TYPE", Tok::kw_end_type);
    }

    // type_spec := ARRAY ... | STRUCT ... | '(' enumerators ')' | STRING[(n)] | name [(...)]
    TypeSpecPtr type_spec() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        auto t = std::make_unique<TypeSpec>();
        t->loc = tok().loc;
        switch (kind()) {
            case Tok::kw_array:
                return array_type(std::move(t));
            case Tok::kw_struct:
                return struct_type(std::move(t));
            case Tok::lparen:
                t->kind = TypeSpec::Kind::enumeration;
                if (!enumerators(t->enumerators)) return nullptr;
                t->loc = span_from(t->loc);
                return t;
            case Tok::identifier:
                break;
            default:
                error_here("expected a type, found " + found());
                return nullptr;
        }
        t->name = ident();
        advance();
        if (t->name.key == "STRING") {
            t->kind = TypeSpec::Kind::string;
            if (at(Tok::lparen) || at(Tok::lbracket)) {
                const Tok close = at(Tok::lparen) ? Tok::rparen : Tok::rbracket;
                advance();
                t->string_length = expression();
                if (!t->string_length || !expect(close, "after the string's length")) {
                    return nullptr;
                }
            }
        } else if (at(Tok::lparen)) {
            // INT (0..100) is a subrange; INT (RED := 1, GREEN) an enumeration stored as INT.
            const Tok after = ahead(2).kind;
            if (ahead(1).kind == Tok::identifier &&
                (after == Tok::comma || after == Tok::assign || after == Tok::rparen)) {
                t->kind = TypeSpec::Kind::enumeration;
                if (!enumerators(t->enumerators)) return nullptr;
            } else {
                t->kind = TypeSpec::Kind::subrange;
                advance();
                t->low = expression();
                if (!t->low || !expect(Tok::range, "between the bounds of the subrange")) {
                    return nullptr;
                }
                t->high = expression();
                if (!t->high || !expect(Tok::rparen, "after the subrange")) return nullptr;
            }
        }
        t->loc = span_from(t->loc);
        return t;
    }

    // ARRAY '[' low '..' high { ',' low '..' high } ']' OF type_spec
    TypeSpecPtr array_type(TypeSpecPtr t) {
        t->kind = TypeSpec::Kind::array;
        advance();
        if (!expect(Tok::lbracket, "after 'ARRAY'")) return nullptr;
        do {
            ArrayRange r;
            r.low = expression();
            if (!r.low || !expect(Tok::range, "between the bounds of the array")) return nullptr;
            r.high = expression();
            if (!r.high) return nullptr;
            t->dims.push_back(std::move(r));
        } while (accept(Tok::comma));
        if (!expect(Tok::rbracket, "after the array's bounds")) return nullptr;
        if (!expect(Tok::kw_of, "after the array's bounds")) return nullptr;
        t->element = type_spec();
        if (!t->element) return nullptr;
        t->loc = span_from(t->loc);
        return t;
    }

    // STRUCT { var_decl } END_STRUCT
    TypeSpecPtr struct_type(TypeSpecPtr t) {
        t->kind = TypeSpec::Kind::structure;
        const SourceLoc opener = tok().loc;
        advance();
        bool closed = false;
        while (at(Tok::identifier) && !closed) {
            closed = misspelt_end(Tok::kw_end_struct);
            if (!closed) var_decl(t->members);
        }
        if (!closed && !accept(Tok::kw_end_struct)) {
            unclosed(opener, "STRUCT", Tok::kw_end_struct);
            return nullptr;
        }
        t->loc = span_from(t->loc);
        return t;
    }

    // '(' name [':=' expression] { ',' name [':=' expression] } ')'
    bool enumerators(std::vector<EnumValueDecl>& out) {
        advance();  // '('
        do {
            EnumValueDecl e;
            if (!expect_name(e.name, "the name of an enumeration value")) return false;
            if (accept(Tok::assign)) {
                e.value = expression();
                if (!e.value) return false;
            }
            out.push_back(std::move(e));
        } while (accept(Tok::comma));
        return expect(Tok::rparen, "after the enumeration's values");
    }

    // initializer := '[' array_item { ',' array_item } ']'
    //              | '(' name ':=' initializer { ',' ... } ')' | expression
    InitPtr initializer() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        auto init = std::make_unique<Initializer>();
        init->loc = tok().loc;
        if (accept(Tok::lbracket)) {
            init->kind = Initializer::Kind::array;
            do {
                if (!array_item(init->items)) return nullptr;
            } while (accept(Tok::comma));
            if (!expect(Tok::rbracket, "after the array's initial values")) return nullptr;
        } else if (at(Tok::lparen) && ahead(1).kind == Tok::identifier &&
                   ahead(2).kind == Tok::assign) {
            init->kind = Initializer::Kind::structure;
            advance();
            do {
                StructInitItem item;
                if (!expect_name(item.member, "a member's name")) return nullptr;
                if (!expect(Tok::assign, "after the member's name")) return nullptr;
                item.value = initializer();
                if (!item.value) return nullptr;
                init->members.push_back(std::move(item));
            } while (accept(Tok::comma));
            if (!expect(Tok::rparen, "after the members' initial values")) return nullptr;
        } else {
            init->kind = Initializer::Kind::expr;
            init->expr = expression();
            if (!init->expr) return nullptr;
        }
        init->loc = span_from(init->loc);
        return init;
    }

    // array_item := count '(' [initializer] ')' | initializer, count a number or a name
    bool array_item(std::vector<ArrayInitItem>& out) {
        ArrayInitItem item;
        if ((at(Tok::literal) || at(Tok::identifier)) && ahead(1).kind == Tok::lparen) {
            item.repeat = primary();
            if (!item.repeat) return false;
            advance();  // '('
            if (!at(Tok::rparen)) {
                item.value = initializer();
                if (!item.value) return false;
            }
            if (!expect(Tok::rparen, "after the repeated value")) return false;
        } else {
            item.value = initializer();
            if (!item.value) return false;
        }
        out.push_back(std::move(item));
        return true;
    }

    // configuration := CONFIGURATION name { var_block } ({ resource } | resource_body)
    //                  END_CONFIGURATION
    ConfigurationDecl configuration() {
        ConfigurationDecl c;
        c.loc = tok().loc;
        advance();
        expect_name(c.name, "a name after 'CONFIGURATION'");
        while (is_var_keyword(kind())) c.globals.push_back(var_block());
        if (at(Tok::kw_task) || at(Tok::kw_program)) {
            // A configuration of one resource may leave out the RESOURCE block; the resource
            // is then RES0, as for a program without a configuration.
            ResourceDecl r;
            r.loc = tok().loc;
            r.name.text = r.name.key = "RES0";
            r.name.loc = r.loc;
            resource_body(r);
            c.resources.push_back(std::move(r));
        }
        while (at(Tok::kw_resource)) c.resources.push_back(resource());
        if (!accept(Tok::kw_end_configuration)) {
            unclosed(c.loc, "CONFIGURATION", Tok::kw_end_configuration);
        } else {
            accept(Tok::semicolon);
        }
        return c;
    }

    // resource := RESOURCE name ON name resource_body END_RESOURCE
    ResourceDecl resource() {
        ResourceDecl r;
        r.loc = tok().loc;
        advance();
        expect_name(r.name, "a name after 'RESOURCE'");
        if (expect(Tok::kw_on, "after the resource's name")) {
            expect_name(r.on, "the processor's name after 'ON'");
        }
        resource_body(r);
        if (!accept(Tok::kw_end_resource)) {
            unclosed(r.loc, "RESOURCE", Tok::kw_end_resource);
        } else {
            accept(Tok::semicolon);
        }
        return r;
    }

    // resource_body := { var_block } { task | program_config }
    void resource_body(ResourceDecl& r) {
        while (is_var_keyword(kind())) r.globals.push_back(var_block());
        while (true) {
            if (at(Tok::kw_task)) {
                task(r.tasks);
            } else if (at(Tok::kw_program)) {
                program_config(r.programs);
            } else if (at(Tok::kw_end_resource) || at(Tok::kw_end_configuration) ||
                       at(Tok::kw_resource) || at(Tok::end_of_file) || is_unit_boundary(kind())) {
                return;
            } else {
                error_here("expected TASK, PROGRAM or END_RESOURCE, found " + found());
                const std::size_t before = pos_;
                skip_declaration();
                if (pos_ == before) advance();
            }
        }
    }

    // task := TASK name '(' name ':=' expression { ',' ... } ')' ';'
    void task(std::vector<TaskDecl>& out) {
        TaskDecl t;
        t.loc = tok().loc;
        advance();
        bool ok = expect_name(t.name, "a name after 'TASK'");
        std::vector<Argument> props;
        if (ok && expect(Tok::lparen, "after the task's name")) {
            ok = arguments(props);
        } else {
            ok = false;
        }
        for (Argument& a : props) {
            if (!a.name || a.output) {
                error_at(a.loc,
                         "a task property is written NAME := value (INTERVAL, PRIORITY "
                         "or SINGLE)");
                continue;
            }
            ExprPtr* slot = a.name->key == "INTERVAL"   ? &t.interval
                            : a.name->key == "PRIORITY" ? &t.priority
                            : a.name->key == "SINGLE"   ? &t.single
                                                        : nullptr;
            if (!slot) {
                error_at(a.name->loc, "unknown task property '" + a.name->text +
                                          "' (INTERVAL, PRIORITY or SINGLE)");
            } else if (*slot) {
                error_at(a.name->loc, "task property '" + a.name->text + "' is given twice");
            } else {
                *slot = std::move(a.value);
            }
        }
        if (!ok) {
            skip_declaration();
            return;
        }
        end_with_semicolon("after the task");
        out.push_back(std::move(t));
    }

    // program_config := PROGRAM name [WITH name] ':' name [ '(' arguments ')' ] ';'
    void program_config(std::vector<ProgramConfig>& out) {
        ProgramConfig p;
        p.loc = tok().loc;
        advance();
        if (at(Tok::kw_retain) || at(Tok::kw_non_retain)) {
            error_here(
                "RETAIN on a program instance is not supported: declare its variables "
                "RETAIN");
            advance();
        }
        bool ok = expect_name(p.instance, "the instance's name after 'PROGRAM'");
        if (ok && accept(Tok::kw_with))
            ok = expect_name(p.task.emplace(), "a task's name after 'WITH'");
        if (ok) ok = expect(Tok::colon, "after the program instance's name");
        if (ok) ok = expect_name(p.program, "the program's type after ':'");
        if (ok && accept(Tok::lparen)) ok = arguments(p.connections);
        if (!ok) {
            skip_declaration();
            return;
        }
        end_with_semicolon("after the program configuration");
        out.push_back(std::move(p));
    }

    // ---- Statements ------------------------------------------------------------------------

    // statements := { statement }, up to a token that closes the enclosing block. A closer
    // that closes nothing open is reported and skipped. In a CASE branch the list also ends
    // at the next label.
    StmtList statements(bool in_case = false) {
        StmtList list;
        while (true) {
            const Tok k = kind();
            if (k == Tok::identifier || is_statement_keyword(k) || k == Tok::semicolon) {
                if (in_case && case_label_ahead()) return list;
                const std::size_t before = pos_;
                if (StmtPtr s = statement()) list.push_back(std::move(s));
                if (pos_ == before) advance();  // never stand still
                continue;
            }
            if (is_unit_boundary(k) || k == Tok::kw_end_resource) return list;
            if (is_statement_closer(k)) {
                if (closes_open_block(k)) return list;
                error_here(found() + " closes no open " + std::string(opener_of(k)));
                advance();
                accept(Tok::semicolon);
                continue;
            }
            if (in_case && case_label_ahead()) return list;
            if (k == Tok::kw_end_var || k == Tok::kw_end_struct || k == Tok::kw_end_type) {
                error_here(found() + " closes no open block");
                advance();
                continue;
            }
            error_here("expected a statement, found " + found());
            const std::size_t before = pos_;
            skip_statement();
            if (pos_ == before) advance();
        }
    }

    static std::string_view opener_of(Tok closer) {
        switch (closer) {
            case Tok::kw_end_if:
            case Tok::kw_elsif:
                return "'IF'";
            case Tok::kw_else:
                return "'IF' or 'CASE'";
            case Tok::kw_end_case:
                return "'CASE'";
            case Tok::kw_end_for:
                return "'FOR'";
            case Tok::kw_end_while:
                return "'WHILE'";
            default:
                return "'REPEAT'";
        }
    }

    // Whether a closer (or ELSIF, ELSE, UNTIL) belongs to a compound statement opened by
    // `opener`.
    static bool belongs_to(Tok closer, Tok opener) {
        switch (closer) {
            case Tok::kw_end_if:
            case Tok::kw_elsif:
                return opener == Tok::kw_if;
            case Tok::kw_else:
                return opener == Tok::kw_if || opener == Tok::kw_case;
            case Tok::kw_end_case:
                return opener == Tok::kw_case;
            case Tok::kw_end_for:
                return opener == Tok::kw_for;
            case Tok::kw_end_while:
                return opener == Tok::kw_while;
            default:
                return opener == Tok::kw_repeat;
        }
    }

    bool closes_open_block(Tok closer) const {
        return std::any_of(open_.begin(), open_.end(),
                           [&](Tok opener) { return belongs_to(closer, opener); });
    }

    // A CASE label: a literal, a sign, or a name followed by ',', ':', '..' or '#'.
    bool case_label_ahead() const {
        const Tok k = kind();
        if (k == Tok::literal || k == Tok::minus || k == Tok::plus) return true;
        if (k != Tok::identifier) return false;
        const Tok next = ahead(1).kind;
        return next == Tok::comma || next == Tok::colon || next == Tok::range || next == Tok::hash;
    }

    // Pushes a compound statement's keyword for the closers inside it.
    class Open {
      public:
        Open(Parser& p, Tok opener) : p_(p) { p_.open_.push_back(opener); }
        ~Open() { p_.open_.pop_back(); }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

      private:
        Parser& p_;
    };

    StmtPtr statement() {
        switch (kind()) {
            case Tok::semicolon: {
                auto s = std::make_unique<Stmt>();
                s->kind = Stmt::Kind::empty;
                s->loc = tok().loc;
                advance();
                return s;
            }
            case Tok::kw_if:
                return if_statement();
            case Tok::kw_case:
                return case_statement();
            case Tok::kw_for:
                return for_statement();
            case Tok::kw_while:
                return while_statement();
            case Tok::kw_repeat:
                return repeat_statement();
            case Tok::kw_exit:
                return jump(Stmt::Kind::exit, "after 'EXIT'");
            case Tok::kw_continue:
                return jump(Stmt::Kind::continue_, "after 'CONTINUE'");
            case Tok::kw_return:
                return jump(Stmt::Kind::return_, "after 'RETURN'");
            default:
                return assignment_or_call();
        }
    }

    StmtPtr jump(Stmt::Kind k, std::string_view context) {
        auto s = std::make_unique<Stmt>();
        s->kind = k;
        s->loc = tok().loc;
        advance();
        end_with_semicolon(context);
        return s;
    }

    // A compound statement whose closer is missing keeps what it parsed; the closer is
    // reported at its keyword.
    bool close(Tok closer, const SourceLoc& opener, std::string_view keyword) {
        if (accept(closer)) {
            end_with_semicolon("after " + std::string(spelling(closer)));
            return true;
        }
        unclosed(opener, keyword, closer);
        return false;
    }

    // if := IF expression THEN statements { ELSIF expression THEN statements }
    //       [ELSE statements] END_IF ';'
    StmtPtr if_statement() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        Open open(*this, Tok::kw_if);
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::if_;
        s->loc = tok().loc;
        do {
            CondBranch b;
            b.loc = tok().loc;
            const std::string_view keyword = at(Tok::kw_if) ? "IF" : "ELSIF";
            advance();
            b.condition =
                condition(Tok::kw_then, "after the " + std::string(keyword) + " condition");
            b.body = statements();
            // A branch whose condition failed is dropped (its error is reported).
            if (b.condition) s->branches.push_back(std::move(b));
        } while (at(Tok::kw_elsif));
        if (accept(Tok::kw_else)) {
            s->has_else = true;
            s->else_body = statements();
            while (at(Tok::kw_elsif)) {
                error_here("'ELSIF' after 'ELSE': the ELSE branch comes last");
                advance();
                condition(Tok::kw_then, "after the ELSIF condition");
                statements();
            }
        }
        close(Tok::kw_end_if, s->loc, "IF");
        if (s->branches.empty()) return nullptr;
        return s;
    }

    // A condition and the keyword after it (THEN, DO, OF). On a fault, skips to that keyword
    // when it comes before the end of the statement, so that the body is still read.
    ExprPtr condition(Tok keyword, std::string_view context) {
        ExprPtr e = expression();
        if (e && expect_before_body(keyword, context)) return e;
        skip_to(keyword);
        accept(keyword);
        return nullptr;
    }

    // The keyword between a statement's head and its body (THEN, DO, OF). Forgotten at the
    // end of a line, it is reported and the body read as if it were there.
    bool expect_before_body(Tok keyword, std::string_view context) {
        if (expect(keyword, context)) return true;
        return tok().loc.line > prev_end_.line || is_statement_keyword(kind());
    }

    // Skips up to `keyword`, or to the end of the statement, whichever comes first.
    void skip_to(Tok keyword) {
        while (!at(Tok::end_of_file) && !at(keyword) && !at(Tok::semicolon) &&
               !is_statement_closer(kind()) && !is_unit_boundary(kind())) {
            advance();
        }
    }

    // case := CASE expression OF { label { ',' label } ':' statements } [ELSE statements]
    //         END_CASE ';'
    StmtPtr case_statement() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        Open open(*this, Tok::kw_case);
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::case_;
        s->loc = tok().loc;
        advance();
        s->selector = condition(Tok::kw_of, "after the CASE selector");
        bool ok = s->selector != nullptr;
        while (case_label_ahead()) {
            CaseBranch b;
            b.loc = tok().loc;
            bool labels_ok = true;
            do {
                CaseLabel label;
                label.low = expression();
                if (label.low && accept(Tok::range)) {
                    label.high = expression();
                    if (!label.high) label.low.reset();
                }
                if (!label.low) {
                    labels_ok = false;
                    break;
                }
                b.labels.push_back(std::move(label));
            } while (accept(Tok::comma));
            if (labels_ok) labels_ok = expect(Tok::colon, "after the CASE label");
            if (!labels_ok) {
                ok = false;
                skip_to(Tok::colon);
                accept(Tok::colon);
            }
            b.body = statements(true);
            s->cases.push_back(std::move(b));
        }
        if (accept(Tok::kw_else)) {
            s->has_else = true;
            s->else_body = statements();
        }
        close(Tok::kw_end_case, s->loc, "CASE");
        return ok ? std::move(s) : nullptr;
    }

    // for := FOR name ':=' expression TO expression [BY expression] DO statements END_FOR ';'
    StmtPtr for_statement() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        Open open(*this, Tok::kw_for);
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::for_;
        s->loc = tok().loc;
        advance();
        bool ok = false;
        if (at(Tok::identifier)) {
            s->control = name_expr();
            if (at(Tok::eq)) {
                error_here("expected ':=' after the FOR variable, found '='");
                advance();
                ok = true;
            } else {
                ok = expect(Tok::assign, "after the FOR variable");
            }
        } else {
            error_at(after_previous(),
                     "expected the control variable's name after 'FOR', found " + found());
        }
        if (ok) {
            s->from = expression();
            ok = s->from && expect(Tok::kw_to, "after the FOR variable's start value");
        }
        if (ok) {
            s->to = expression();
            ok = s->to != nullptr;
        }
        if (ok && accept(Tok::kw_by)) {
            s->by = expression();
            ok = s->by != nullptr;
        }
        if (ok) {
            ok = expect_before_body(Tok::kw_do,
                                    s->by ? "after the FOR step" : "after the FOR end value");
        }
        if (!ok) {
            skip_to(Tok::kw_do);
            accept(Tok::kw_do);
        }
        s->body = statements();
        close(Tok::kw_end_for, s->loc, "FOR");
        return ok ? std::move(s) : nullptr;
    }

    // while := WHILE expression DO statements END_WHILE ';'
    StmtPtr while_statement() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        Open open(*this, Tok::kw_while);
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::while_;
        s->loc = tok().loc;
        advance();
        s->condition = condition(Tok::kw_do, "after the WHILE condition");
        s->body = statements();
        close(Tok::kw_end_while, s->loc, "WHILE");
        return s->condition ? std::move(s) : nullptr;
    }

    // repeat := REPEAT statements UNTIL expression END_REPEAT ';'
    StmtPtr repeat_statement() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        Open open(*this, Tok::kw_repeat);
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::repeat;
        s->loc = tok().loc;
        advance();
        s->body = statements();
        if (!accept(Tok::kw_until)) {
            unclosed(s->loc, "REPEAT", Tok::kw_until);
            return nullptr;
        }
        s->condition = expression();
        if (!s->condition) skip_to(Tok::kw_end_repeat);
        close(Tok::kw_end_repeat, s->loc, "REPEAT");
        return s->condition ? std::move(s) : nullptr;
    }

    // assignment := postfix ':=' expression ';'      call := postfix '(' args ')' ';'
    StmtPtr assignment_or_call() {
        const char* first = tok().text.data();
        auto s = std::make_unique<Stmt>();
        s->loc = tok().loc;
        ExprPtr target = postfix();
        if (!target) {
            skip_statement();
            return nullptr;
        }
        if (at(Tok::assign) || at(Tok::eq)) {
            if (at(Tok::eq)) error_here("expected ':=' to assign, found '='");
            advance();
            s->kind = Stmt::Kind::assign;
            s->target = std::move(target);
            s->value = expression();
            if (!s->value) {
                skip_statement();
                return nullptr;
            }
            s->loc = span_from(s->loc);
            end_with_semicolon("after the assignment");
            return s;
        }
        if (target->kind == Expr::Kind::call) {
            s->kind = Stmt::Kind::call;
            s->call = std::move(target);
            s->loc = span_from(s->loc);
            end_with_semicolon("after the call");
            return s;
        }
        Diagnostic* d = error_at(after_previous(), "expected ':=' or a call after '" +
                                                       text_since(first) + "', found " + found());
        if (d && target->kind == Expr::Kind::name) {
            d->suggestion = closest_name(target->name.key, statement_words());
        }
        skip_statement();
        return nullptr;
    }

    // The text of the tokens from `first` to the last one consumed, as written (shortened
    // when long).
    std::string text_since(const char* first) const {
        const Token& last = toks_[pos_ > 0 ? pos_ - 1 : 0];
        const char* end = last.text.data() + last.text.size();
        if (end <= first) return {};
        std::string text(first, static_cast<std::size_t>(end - first));
        if (text.size() > 40) text.replace(37, std::string::npos, "...");
        return text;
    }

    // ---- Expressions -----------------------------------------------------------------------

    ExprPtr expression() {
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        const int saved = chain_;
        ExprPtr e = binary(1);
        chain_ = saved;
        return e;
    }

    // Precedence climbing: operands are unary expressions; an operator of precedence p takes
    // a right operand of operators tighter than p, so that equal precedences group leftwards.
    ExprPtr binary(int min_precedence) {
        ExprPtr lhs = unary();
        if (!lhs) return nullptr;
        while (const BinaryOperator* op = binary_operator(kind())) {
            if (op->precedence < min_precedence) break;
            if (++chain_ + depth_ > kMaxExpressionDepth) {
                error_here("expression is too long (more than " +
                           std::to_string(kMaxExpressionDepth) + " operators in a row)");
                too_deep_ = true;
                pos_ = toks_.size() - 1;
                return nullptr;
            }
            advance();
            ExprPtr rhs = binary(op->precedence + 1);
            if (!rhs) return nullptr;
            auto e = std::make_unique<Expr>();
            e->kind = Expr::Kind::binary;
            e->binary_op = op->op;
            e->loc = span_from(lhs->loc);
            e->lhs = std::move(lhs);
            e->rhs = std::move(rhs);
            lhs = std::move(e);
        }
        return lhs;
    }

    // unary := ('-' | '+' | NOT) unary | postfix. A minus before a plain number folds into
    // the literal (-32768 is one INT literal, not the negation of an overflowing one).
    ExprPtr unary() {
        if (!at(Tok::minus) && !at(Tok::plus) && !at(Tok::kw_not)) return postfix();
        if (operator_call()) return postfix();
        Nesting nesting(*this);
        if (!nesting.ok()) return nullptr;
        const SourceLoc start = tok().loc;
        const UnaryOp op = at(Tok::minus)  ? UnaryOp::negate
                           : at(Tok::plus) ? UnaryOp::plus
                                           : UnaryOp::not_;
        advance();
        ExprPtr operand = unary();
        if (!operand) return nullptr;
        if (op == UnaryOp::negate && operand->kind == Expr::Kind::literal &&
            operand->literal.type_prefix.empty() && !operand->literal.negative &&
            operand->literal.real >= 0 &&
            (operand->literal.kind == LiteralValue::Kind::integer ||
             operand->literal.kind == LiteralValue::Kind::real)) {
            operand->literal.negative = operand->literal.magnitude != 0;
            operand->literal.real = -operand->literal.real;
            operand->loc = span_from(start);
            return operand;
        }
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::unary;
        e->unary_op = op;
        e->loc = span_from(start);
        e->lhs = std::move(operand);
        return e;
    }

    // postfix := primary { '.' name | '.' digits | '[' expression { ',' expression } ']'
    //            | '(' args ')' }
    ExprPtr postfix() {
        ExprPtr e = primary();
        while (e) {
            if (at(Tok::dot) && ahead(1).kind == Tok::literal) {
                advance();
                ExprPtr b = bit_access(std::move(e));
                if (!b) return nullptr;
                e = std::move(b);
            } else if (at(Tok::dot)) {
                advance();
                auto m = std::make_unique<Expr>();
                m->kind = Expr::Kind::member;
                if (!expect_name(m->name, "a member's name after '.'")) return nullptr;
                m->loc = span_from(e->loc);
                m->base = std::move(e);
                e = std::move(m);
            } else if (at(Tok::lbracket)) {
                advance();
                auto x = std::make_unique<Expr>();
                x->kind = Expr::Kind::index;
                do {
                    ExprPtr i = expression();
                    if (!i) return nullptr;
                    x->indices.push_back(std::move(i));
                } while (accept(Tok::comma));
                if (!expect(Tok::rbracket, "after the index")) return nullptr;
                x->loc = span_from(e->loc);
                x->base = std::move(e);
                e = std::move(x);
            } else if (at(Tok::lparen) &&
                       (e->kind == Expr::Kind::name || e->kind == Expr::Kind::member ||
                        e->kind == Expr::Kind::index)) {
                advance();
                auto c = std::make_unique<Expr>();
                c->kind = Expr::Kind::call;
                if (!arguments(c->args)) return nullptr;
                c->loc = span_from(e->loc);
                c->callee = std::move(e);
                e = std::move(c);
            } else {
                break;
            }
        }
        return e;
    }

    // bit := postfix '.' digits, as in W.3 (the '.' has been consumed). The checker tells
    // whether the base has that bit.
    ExprPtr bit_access(ExprPtr base) {
        const LiteralValue& lit = literals_[tok().literal];
        if (lit.kind != LiteralValue::Kind::integer || !lit.type_prefix.empty() ||
            tok().text.find('#') != std::string_view::npos) {
            error_here("expected a member's name or a bit number after '.', found " + found());
            return nullptr;
        }
        if (lit.overflow) {
            error_here("bit " + std::string(tok().text) + " is outside every bit string");
            return nullptr;
        }
        auto b = std::make_unique<Expr>();
        b->kind = Expr::Kind::bit;
        b->bit = lit.magnitude;
        advance();
        b->loc = span_from(base->loc);
        b->base = std::move(base);
        return b;
    }

    // args := [ arg { ',' arg } ] ')', arg := name ':=' expression | [NOT] name '=>' postfix
    //         | expression. The '(' has been consumed.
    bool arguments(std::vector<Argument>& out) {
        if (accept(Tok::rparen)) return true;
        do {
            Argument a;
            a.loc = tok().loc;
            const bool negated_output =
                at(Tok::kw_not) && ahead(1).kind == Tok::identifier && ahead(2).kind == Tok::arrow;
            if (negated_output) {
                a.negated = true;
                advance();
            }
            if (at(Tok::identifier) &&
                (ahead(1).kind == Tok::assign || ahead(1).kind == Tok::arrow)) {
                a.name = ident();
                advance();
                a.output = at(Tok::arrow);
                advance();
            }
            a.value = expression();
            if (!a.value) return false;
            a.loc = span_from(a.loc);
            out.push_back(std::move(a));
        } while (accept(Tok::comma));
        if (accept(Tok::rparen)) return true;
        error_at(after_previous(), "expected ',' or ')' in the argument list, found " + found());
        return false;
    }

    // MOD, AND, OR and XOR right before '(' in an operand's place name the standard function:
    // MOD(a, b), AND(IN1 := a, IN2 := b, IN3 := c); as operators they only ever follow an
    // operand. NOT (x) stays the operator, which folds in constants; NOT with formal
    // arguments, NOT(IN := x), is the function.
    bool operator_call() const {
        const Tok k = kind();
        if (ahead(1).kind != Tok::lparen) return false;
        if (k == Tok::kw_not) {
            const Tok after = ahead(3).kind;
            return ahead(2).kind == Tok::identifier &&
                   (after == Tok::assign || after == Tok::arrow);
        }
        return k == Tok::kw_mod || k == Tok::kw_and || k == Tok::kw_or || k == Tok::kw_xor;
    }

    // primary := literal | name | name '#' name | '(' expression ')'
    //          | (MOD | AND | OR | XOR) '(' | NOT '(' name (':=' | '=>')   as a function name
    ExprPtr primary() {
        if (operator_call()) return name_expr();
        switch (kind()) {
            case Tok::literal: {
                auto e = std::make_unique<Expr>();
                e->kind = Expr::Kind::literal;
                e->loc = tok().loc;
                e->literal = std::move(literals_[tok().literal]);
                advance();
                return e;
            }
            case Tok::identifier: {
                if (ahead(1).kind == Tok::hash) {
                    auto e = std::make_unique<Expr>();
                    e->kind = Expr::Kind::typed_enum;
                    e->loc = tok().loc;
                    e->type_name = ident();
                    advance();
                    advance();  // '#'
                    if (!expect_name(e->name, "an enumeration value after '#'")) return nullptr;
                    e->loc = span_from(e->loc);
                    return e;
                }
                return name_expr();
            }
            case Tok::lparen: {
                const SourceLoc open = tok().loc;
                advance();
                ExprPtr e = expression();
                if (!e) return nullptr;
                if (!at(Tok::rparen)) {
                    Diagnostic* d = error_at(after_previous(),
                                             "expected ')' to close the '(', found " + found());
                    if (d) d->notes.push_back({open, "the '(' opened here"});
                    return nullptr;
                }
                advance();
                return e;
            }
            default:
                break;
        }
        std::string what = is_keyword(kind()) ? "the keyword " + found() : found();
        error_here("expected an expression, found " + what);
        return nullptr;
    }

    ExprPtr name_expr() {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::name;
        e->loc = tok().loc;
        e->name = ident();
        advance();
        return e;
    }

    Diagnostics& diags_;
    FileId file_;
    std::vector<Token> toks_;
    std::vector<std::pair<uint32_t, uint32_t>> pragmas_before_;  // per token: [begin, end)
    std::vector<std::string> pragma_texts_;
    std::vector<LiteralValue> literals_;
    std::vector<Diagnostic> lexer_faults_;
    std::vector<uint32_t> unterminated_lines_;
    std::size_t next_lexer_fault_ = 0;
    std::size_t pos_ = 0;
    SourceLoc prev_end_;
    uint32_t last_error_offset_ = std::numeric_limits<uint32_t>::max();
    std::vector<Tok> open_;  // the compound statements around the current one
    int depth_ = 0;
    int chain_ = 0;
    bool too_deep_ = false;
};

}  // namespace

CompilationUnit parse(const SourceManager& sources, FileId file, Diagnostics& diags) {
    return Parser(sources, file, diags).unit();
}

}  // namespace tavorin::stc
