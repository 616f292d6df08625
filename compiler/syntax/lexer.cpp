// compiler/syntax/lexer.cpp
// One pass over the text with the line and the start of the line kept as it goes, so that
// every position costs nothing to compute. Comments and blanks are skipped between tokens;
// a fault is reported where it stands and the lexer goes on after it.
#include "compiler/syntax/lexer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "compiler/syntax/chars.h"

namespace tavorin::stc {
namespace {

// Turns a source text into tokens that end with an end-of-file token, and into a separate list of
// literal values that literal tokens refer to by index. lex() runs a Lexer, whose loop skips
// blanks and then picks a handler by the next byte. A handler moves pos_ past its text before it
// emits, because emit() takes the token's end from pos_. Faulty literals and addresses still yield
// a token, so the parser meets the kind of token it expects. The keyword table serves both the
// lookup of words and spelling(), and one address check serves both the lexer and
// decode_address().
struct Keyword {
    std::string_view name;
    Tok kind;
};

// Sorted by name, for a binary search.
constexpr std::array<Keyword, 57> kKeywords = {{
    {"AND", Tok::kw_and},
    {"ARRAY", Tok::kw_array},
    {"AT", Tok::kw_at},
    {"BY", Tok::kw_by},
    {"CASE", Tok::kw_case},
    {"CONFIGURATION", Tok::kw_configuration},
    {"CONSTANT", Tok::kw_constant},
    {"CONTINUE", Tok::kw_continue},
    {"DO", Tok::kw_do},
    {"ELSE", Tok::kw_else},
    {"ELSIF", Tok::kw_elsif},
    {"END_CASE", Tok::kw_end_case},
    {"END_CONFIGURATION", Tok::kw_end_configuration},
    {"END_FOR", Tok::kw_end_for},
    {"END_FUNCTION", Tok::kw_end_function},
    {"END_FUNCTION_BLOCK", Tok::kw_end_function_block},
    {"END_IF", Tok::kw_end_if},
    {"END_PROGRAM", Tok::kw_end_program},
    {"END_REPEAT", Tok::kw_end_repeat},
    {"END_RESOURCE", Tok::kw_end_resource},
    {"END_STRUCT", Tok::kw_end_struct},
    {"END_TYPE", Tok::kw_end_type},
    {"END_VAR", Tok::kw_end_var},
    {"END_WHILE", Tok::kw_end_while},
    {"EXIT", Tok::kw_exit},
    {"FOR", Tok::kw_for},
    {"FUNCTION", Tok::kw_function},
    {"FUNCTION_BLOCK", Tok::kw_function_block},
    {"IF", Tok::kw_if},
    {"MOD", Tok::kw_mod},
    {"NON_RETAIN", Tok::kw_non_retain},
    {"NOT", Tok::kw_not},
    {"OF", Tok::kw_of},
    {"ON", Tok::kw_on},
    {"OR", Tok::kw_or},
    {"PROGRAM", Tok::kw_program},
    {"REPEAT", Tok::kw_repeat},
    {"RESOURCE", Tok::kw_resource},
    {"RETAIN", Tok::kw_retain},
    {"RETURN", Tok::kw_return},
    {"STRUCT", Tok::kw_struct},
    {"TASK", Tok::kw_task},
    {"THEN", Tok::kw_then},
    {"TO", Tok::kw_to},
    {"TYPE", Tok::kw_type},
    {"UNTIL", Tok::kw_until},
    {"VAR", Tok::kw_var},
    {"VAR_ACCESS", Tok::kw_var_access},
    {"VAR_EXTERNAL", Tok::kw_var_external},
    {"VAR_GLOBAL", Tok::kw_var_global},
    {"VAR_INPUT", Tok::kw_var_input},
    {"VAR_IN_OUT", Tok::kw_var_in_out},
    {"VAR_OUTPUT", Tok::kw_var_output},
    {"VAR_TEMP", Tok::kw_var_temp},
    {"WHILE", Tok::kw_while},
    {"WITH", Tok::kw_with},
    {"XOR", Tok::kw_xor},
}};

// Strict order also rules out a duplicate name. The order is by byte value, where '_' comes after
// the capitals: VAR_INPUT stands before VAR_IN_OUT because 'P' is less than '_'.
constexpr bool keywords_sorted() {
    for (std::size_t i = 1; i < kKeywords.size(); ++i) {
        if (!(kKeywords[i - 1].name < kKeywords[i].name)) return false;
    }
    return true;
}
// An entry out of order would make the binary search miss keywords and return them as identifiers,
// so the build stops instead.
static_assert(keywords_sorted());
// The table must have as many entries as the range kw_first to kw_last has values: spelling() uses
// a kind's distance from kw_first as an array index.
static_assert(kKeywords.size() ==
              static_cast<std::size_t>(kw_last) - static_cast<std::size_t>(kw_first) + 1);

bool is_ident_start(char c) {
    return is_alpha(c) || c == '_';
}

// Upper-cases the word into a stack buffer and searches the table, so "end_if" and "End_If" both
// give kw_end_if without allocating a string.
Tok keyword_or_identifier(std::string_view word) {
    constexpr std::size_t kLongest = 18;  // END_FUNCTION_BLOCK
    // This also guards the buffer, which holds exactly kLongest characters; a longer keyword in
    // the table needs a larger kLongest.
    if (word.size() > kLongest) return Tok::identifier;
    char buffer[kLongest];
    for (std::size_t i = 0; i < word.size(); ++i) buffer[i] = upper(word[i]);
    const std::string_view key(buffer, word.size());
    const auto it =
        std::lower_bound(kKeywords.begin(), kKeywords.end(), key,
                         [](const Keyword& k, std::string_view w) { return k.name < w; });
    // lower_bound gives the first name not less than the key, which may be a different word or the
    // end of the table, so equality is still tested.
    return it != kKeywords.end() && it->name == key ? it->kind : Tok::identifier;
}

std::string describe_byte(char c) {
    // char may be signed, and a negative value would index before the start of hex below. Byte
    // 0xC3 gives digits 12 and 3, hence "byte 0xC3".
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    static const char hex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
}

// Checks a located address; on a fault, error names it and the result is empty.
std::optional<LocatedAt> check_address(std::string_view text, std::string* error) {
    // error may be null: decode_address() wants only the result, while the lexer wants the message
    // too.
    auto fail = [&](std::string message) -> std::optional<LocatedAt> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    LocatedAt at;
    for (char c : text) at.text += upper(c);
    // The first character is taken to be '%' without a test, so callers pass the address with its
    // '%'. An empty text fails the next check.
    std::size_t i = 1;  // after '%'
    if (i >= text.size() || !is_alpha(text[i])) {
        return fail("expected a located address such as %IX0.3 after '%'");
    }
    at.area = upper(text[i]);
    if (at.area != 'I' && at.area != 'Q' && at.area != 'M') {
        return fail("unknown location area '" + std::string(1, text[i]) + "' in '" +
                    std::string(text) + "' (I, Q or M)");
    }
    ++i;
    // Remembers whether a size letter was written. "%I0.3" has none and is treated as a bit
    // address below, just like "%IX0.3".
    bool sized = false;
    if (i < text.size() && is_alpha(text[i])) {
        at.size = upper(text[i]);
        if (std::string_view("XBWDL").find(at.size) == std::string_view::npos) {
            return fail("unknown location size '" + std::string(1, text[i]) + "' in '" +
                        std::string(text) + "' (X, B, W, D or L)");
        }
        sized = true;
        ++i;
    }
    if (i >= text.size()) return fail("missing the address after '" + std::string(text) + "'");
    // Each round reads one number and the dot after it: "0.3" gives the parts 0 and 3.
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            return fail("bad character " + describe_byte(text[i]) + " in the address '" +
                        std::string(text) + "'");
        }
        uint64_t part = 0;
        while (i < text.size() && is_digit(text[i])) {
            part = part * 10 + static_cast<uint64_t>(text[i] - '0');
            // Tested after each digit, so part stays far below the 64-bit limit however many
            // digits follow. 4294967295 is the largest part accepted.
            if (part > std::numeric_limits<uint32_t>::max()) {
                return fail("address '" + std::string(text) + "' is too large");
            }
            ++i;
        }
        at.address.push_back(static_cast<uint32_t>(part));
        if (i < text.size() && text[i] == '.') ++i;
    }
    if (!sized) at.size = 'X';
    // Size X needs exactly two parts, byte and bit; the other sizes need exactly one. "%QW4"
    // passes, while "%I5" fails because without a size letter it counts as a bit address.
    if (at.size == 'X') {
        if (at.address.size() != 2) {
            return fail("a bit address is written byte.bit, as %" + std::string(1, at.area) +
                        "X0.3, not '" + std::string(text) + "'");
        }
        // The test above has made sure that a second part exists. "%IX0.7" is the last bit of its
        // byte and "%IX0.8" is refused.
        if (at.address[1] > 7) {
            return fail("bit " + std::to_string(at.address[1]) + " is out of range in '" +
                        std::string(text) + "' (0 to 7)");
        }
    } else if (at.address.size() != 1) {
        return fail("a " + std::string(1, at.size) + " address is one number, as %" +
                    std::string(1, at.area) + std::string(1, at.size) + "4, not '" +
                    std::string(text) + "'");
    }
    return at;
}

// Holds the state of one pass over one file. text_ is a view into the SourceManager's text and
// diags_ a reference, so both objects must outlive the Lexer.
class Lexer {
  public:
    Lexer(const SourceManager& sources, FileId file, Diagnostics& diags)
        : file_(file), text_(sources.file(file).text), diags_(diags) {}

    Lexed run() {
        if (text_.size() >= std::numeric_limits<uint32_t>::max()) {
            // Positions are 32-bit offsets.
            diags_.error(SourceLoc{file_, 0, 1, 1, 0}, "the file is too large (4 GiB or more)");
            // With the text emptied the loop ends at once, and the result is a lone end-of-file
            // token after the error.
            text_ = {};
        }
        // About one token per five bytes of typical ST; reserving avoids most regrowth.
        out_.tokens.reserve(text_.size() / 5 + 16);
        // Blanks are skipped before the end test, so trailing blanks and comments do not reach
        // token(). Every path through token() has to move pos_ forward, or this loop would not
        // end.
        while (true) {
            skip_blanks_and_comments();
            if (pos_ >= text_.size()) break;
            token();
        }
        Token eof;
        eof.kind = Tok::end_of_file;
        // The parser can report "found the end of the file" here. After a final line break this is
        // column 1 of the next line, a line for which SourceFile::line() returns an empty text.
        eof.loc = loc_at(text_.size(), 0);
        out_.tokens.push_back(eof);
        // out_ is a member, so it is moved explicitly. It is spent afterwards, which is why run()
        // is called once per Lexer.
        return std::move(out_);
    }

  private:
    // Past the end this gives '\0', so lookahead such as peek(1) needs no bounds test. A zero byte
    // in the text looks the same, so loops test pos_ against the size as well.
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    // Takes the line from the current state, so offset must lie on the line the lexer is on now.
    // With line_start_ 10, offset 15 is column 6. A construct that may span lines has to save its
    // location before moving on.
    SourceLoc loc_at(std::size_t offset, std::size_t length) const {
        SourceLoc loc;
        loc.file = file_;
        loc.offset = static_cast<uint32_t>(offset);
        loc.line = line_;
        loc.column = static_cast<uint32_t>(offset - line_start_ + 1);
        loc.length = static_cast<uint32_t>(length);
        return loc;
    }

    // Advances over one byte, keeping the line count.
    void step() {
        // Code that may cross a line break must move by step(); code that adds to pos_ directly
        // must stop before '\n', or later positions carry the wrong line.
        if (text_[pos_] == '\n') {
            ++line_;
            line_start_ = pos_ + 1;
        }
        ++pos_;
    }

    // Covers the bytes from start up to pos_, so the caller moves pos_ first. literal is an index
    // into out_.literals and has a meaning only for Tok::literal.
    void emit(Tok kind, std::size_t start, uint32_t literal = 0) {
        Token t;
        t.kind = kind;
        t.loc = loc_at(start, pos_ - start);
        t.text = text_.substr(start, pos_ - start);
        t.literal = literal;
        out_.tokens.push_back(t);
    }

    void error(std::size_t offset, std::size_t length, std::string message) {
        diags_.error(loc_at(offset, length), std::move(message));
    }

    // Counts up to the '\n' but not the break itself, so a caller that skips this many bytes
    // leaves it for step() to count.
    std::size_t rest_of_line(std::size_t from) const {
        const std::size_t end = text_.find('\n', from);
        return (end == std::string_view::npos ? text_.size() : end) - from;
    }

    // Loops because blanks and comments can follow one another in any mix. A '(' or '/' that opens
    // no comment ends the loop and becomes a token. A // comment stops before its '\n', which the
    // next round counts through step().
    void skip_blanks_and_comments() {
        while (pos_ < text_.size()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                step();
            } else if (c == '(' && peek(1) == '*') {
                block_comment("(*", "*)", true);
            } else if (c == '/' && peek(1) == '*') {
                block_comment("/*", "*/", false);
            } else if (c == '/' && peek(1) == '/') {
                while (pos_ < text_.size() && peek() != '\n') ++pos_;
            } else {
                return;
            }
        }
    }

    // (* ... *) nests, /* ... */ does not.
    void block_comment(std::string_view open, std::string_view close, bool nests) {
        // Saved now, since an unterminated comment is noticed only at the end of the text, perhaps
        // many lines later, and is reported where it opened.
        const SourceLoc opened = loc_at(pos_, 2);
        pos_ += 2;
        int depth = 1;
        while (pos_ < text_.size()) {
            if (text_.compare(pos_, 2, close) == 0) {
                pos_ += 2;
                if (--depth == 0) return;
            } else if (nests && text_.compare(pos_, 2, open) == 0) {
                pos_ += 2;
                ++depth;
            } else {
                step();
            }
        }
        diags_.error(opened, "unterminated comment: '" + std::string(open) + "' has no matching '" +
                                 std::string(close) + "'");
    }

    // Reads one token, or reports a fault and skips it. Called only with pos_ inside the text and
    // on no blank. Two-character operators are tried before their one-character prefixes, so ":="
    // does not become ':' and '='.
    void token() {
        const std::size_t start = pos_;
        const char c = peek();
        if (is_digit(c) || c == '\'') return literal(start);
        if (is_ident_start(c)) return word(start);
        switch (c) {
            case '%':
                return address(start);
            case '{':
                return pragma(start);
            case '"':
                return double_quoted(start);
            case ':':
                return op(start, peek(1) == '=' ? 2 : 1, peek(1) == '=' ? Tok::assign : Tok::colon);
            case '=':
                if (peek(1) == '>') return op(start, 2, Tok::arrow);
                if (peek(1) == '=') {
                    // Operators known from other languages are reported and then replaced by the
                    // ST operator they correspond to, so the expression around them still parses
                    // and one slip gives one error.
                    error(start, 2, "'==' is not an operator of ST: equality is written '='");
                    return op(start, 2, Tok::eq);
                }
                return op(start, 1, Tok::eq);
            case '<':
                if (peek(1) == '=') return op(start, 2, Tok::le);
                if (peek(1) == '>') return op(start, 2, Tok::ne);
                return op(start, 1, Tok::lt);
            case '>':
                return op(start, peek(1) == '=' ? 2 : 1, peek(1) == '=' ? Tok::ge : Tok::gt);
            case '*':
                // A stray comment end is dropped whole. Without this test it would become a star
                // and a right parenthesis and cause further errors in the parser.
                if (peek(1) == ')') {
                    error(start, 2, "'*)' closes no comment");
                    pos_ += 2;
                    return;
                }
                return op(start, peek(1) == '*' ? 2 : 1, peek(1) == '*' ? Tok::power : Tok::star);
            case '.':
                return op(start, peek(1) == '.' ? 2 : 1, peek(1) == '.' ? Tok::range : Tok::dot);
            case ';':
                return op(start, 1, Tok::semicolon);
            case ',':
                return op(start, 1, Tok::comma);
            case '(':
                return op(start, 1, Tok::lparen);
            case ')':
                return op(start, 1, Tok::rparen);
            case '[':
                return op(start, 1, Tok::lbracket);
            case ']':
                return op(start, 1, Tok::rbracket);
            // Reached for a '#' that belongs to no literal, as in COLOR#GREEN, where word() has
            // emitted COLOR as an identifier.
            case '#':
                return op(start, 1, Tok::hash);
            case '+':
                return op(start, 1, Tok::plus);
            case '-':
                return op(start, 1, Tok::minus);
            case '/':
                return op(start, 1, Tok::slash);
            case '&':
                if (peek(1) == '&') {
                    error(start, 2, "'&&' is not an operator of ST: write AND (or &)");
                    return op(start, 2, Tok::ampersand);
                }
                return op(start, 1, Tok::ampersand);
            case '|':
                if (peek(1) == '|') {
                    error(start, 2, "'||' is not an operator of ST: write OR");
                    return op(start, 2, Tok::kw_or);
                }
                // A single '|' leaves the switch and is reported below as an unexpected character,
                // as is a '!' without '='.
                break;
            case '!':
                if (peek(1) == '=') {
                    error(start, 2, "'!=' is not an operator of ST: inequality is written '<>'");
                    return op(start, 2, Tok::ne);
                }
                break;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            // One report for a run of non-ASCII bytes (a UTF-8 character is several).
            while (pos_ < text_.size() && static_cast<unsigned char>(peek()) >= 0x80) ++pos_;
            error(start, pos_ - start,
                  "unexpected " + describe_byte(c) +
                      ": outside strings and comments only ASCII characters are allowed");
            return;
        }
        // The character is skipped without a token, so the parser sees its neighbours side by
        // side.
        ++pos_;
        error(start, 1, "unexpected character " + describe_byte(c));
    }

    void op(std::size_t start, std::size_t length, Tok kind) {
        pos_ += length;
        emit(kind, start);
    }

    // A word is a keyword, an identifier, TRUE/FALSE, or the prefix of a typed literal
    // (T#5s, INT#-5); COLOR#GREEN stays an identifier and a '#'.
    void word(std::size_t start) {
        std::size_t end = pos_;
        while (end < text_.size() && is_ident_char(text_[end])) ++end;
        const std::string_view w = text_.substr(start, end - start);
        const bool hashed = end < text_.size() && text_[end] == '#';
        // Only words that can be literals are scanned as such: those before a '#', and those of
        // four or five letters starting with T or F, for TRUE and FALSE. TASK and FAULT pass this
        // cheap test too.
        if (hashed ||
            ((w.size() == 4 || w.size() == 5) && (upper(w[0]) == 'T' || upper(w[0]) == 'F'))) {
            const LiteralScan scan = scan_literal(text_.substr(start));
            // A scan with neither value nor error means that this is no literal, and the word goes
            // on as a keyword or identifier. An error means a literal that was begun but is
            // faulty.
            if (scan.value || !scan.error.empty()) return literal_result(start, scan);
        }
        pos_ = end;
        emit(keyword_or_identifier(w), start);
    }

    void literal(std::size_t start) { literal_result(start, scan_literal(text_.substr(start))); }

    // Turns a scan into one literal token, good or faulty. scan.length is the literal's length on
    // success, but the distance from start to the offending character on failure.
    void literal_result(std::size_t start, const LiteralScan& scan) {
        if (scan.value) {
            pos_ = start + scan.length;
            out_.literals.push_back(*scan.value);
            emit(Tok::literal, start, static_cast<uint32_t>(out_.literals.size() - 1));
            return;
        }
        // A faulty literal: report it at the offending character, skip what belongs to it and
        // stand in a literal of the kind it was meant to be.
        const std::size_t fault = start + scan.length;
        LiteralValue placeholder;
        // The kind decides how the faulty text is skipped below, and it lets the parser go on with
        // a literal of a plausible kind.
        placeholder.kind = guess_kind(text_.substr(start));
        // The opening quote of a string (STRING#'...' has it after the prefix).
        std::size_t quote = std::string_view::npos;
        if (placeholder.kind == LiteralValue::Kind::string) {
            // The search ends at the fault itself. If a STRING# prefix is faulty before any quote,
            // none is found and the text is skipped like a number.
            quote = text_.substr(start, fault + 1 - start).find('\'');
            if (quote != std::string_view::npos) quote += start;
        }
        if (quote != std::string_view::npos) {
            // The scan puts the fault on the opening quote when the closing one is missing, and
            // further in when an escape is bad.
            if (fault == quote) {
                // Unterminated: the string takes the rest of the line.
                error(fault, rest_of_line(fault), scan.error);
                pos_ = fault + rest_of_line(fault);
                out_.unterminated_lines.push_back(line_);
            } else {
                // A bad escape: the string still ends at its closing quote.
                error(fault, 2, scan.error);
                // Starts again from the opening quote to find the closing one. A '$' takes the
                // next character with it, so the quote in "$'" does not end the string; a line
                // break is not skipped this way, which keeps the line count right.
                pos_ = quote + 1;
                while (pos_ < text_.size() && peek() != '\n' && peek() != '\'') {
                    pos_ += peek() == '$' && peek(1) != '\n' ? 2 : 1;
                }
                if (peek() == '\'') ++pos_;
            }
        } else {
            error(fault, 1, scan.error);
            const bool dated = placeholder.kind == LiteralValue::Kind::date ||
                               placeholder.kind == LiteralValue::Kind::time_of_day ||
                               placeholder.kind == LiteralValue::Kind::date_time;
            // Moves at least one byte even when the fault is at the very start, so the lexer
            // cannot stand still.
            pos_ = std::max(fault, start + 1);
            while (pos_ < text_.size()) {
                const char c = peek();
                // A dot joins only before a digit, so the ".." of a range is left as its own
                // token. ':' and '-' join only in dates and times: D#2024-13-01 is skipped whole,
                // while in a faulty integer a '-' ends the skipping and becomes an operator.
                const bool joined =
                    (c == '.' || (dated && (c == ':' || c == '-'))) && is_digit(peek(1));
                if (!is_ident_char(c) && c != '#' && !joined) break;
                ++pos_;
            }
        }
        out_.literals.push_back(placeholder);
        emit(Tok::literal, start, static_cast<uint32_t>(out_.literals.size() - 1));
    }

    // Judges by the leading word alone, upper-cased: "t#5q" has the prefix T and is a duration.
    // Anything not listed counts as an integer, including INT#, 16# and plain numbers.
    static LiteralValue::Kind guess_kind(std::string_view text) {
        if (!text.empty() && text[0] == '\'') return LiteralValue::Kind::string;
        std::string prefix;
        for (char c : text) {
            if (!is_ident_char(c)) break;
            prefix += upper(c);
        }
        if (prefix == "T" || prefix == "TIME") return LiteralValue::Kind::duration;
        if (prefix == "D" || prefix == "DATE") return LiteralValue::Kind::date;
        if (prefix == "TOD" || prefix == "TIME_OF_DAY") return LiteralValue::Kind::time_of_day;
        if (prefix == "DT" || prefix == "DATE_AND_TIME") return LiteralValue::Kind::date_time;
        if (prefix == "REAL" || prefix == "LREAL") return LiteralValue::Kind::real;
        if (prefix == "BOOL") return LiteralValue::Kind::boolean;
        if (prefix == "STRING") return LiteralValue::Kind::string;
        return LiteralValue::Kind::integer;
    }

    // Skips to the closing quote, or to the end of the line if there is none, and emits an empty
    // string literal so that the statement around it still parses.
    void double_quoted(std::size_t start) {
        ++pos_;
        while (pos_ < text_.size() && peek() != '\n' && peek() != '"') ++pos_;
        if (peek() == '"') ++pos_;
        error(start, pos_ - start,
              "double-quoted strings (WSTRING) are not supported: write 'text' in single quotes");
        LiteralValue placeholder;
        placeholder.kind = LiteralValue::Kind::string;
        out_.literals.push_back(placeholder);
        emit(Tok::literal, start, static_cast<uint32_t>(out_.literals.size() - 1));
    }

    void address(std::size_t start) {
        ++pos_;
        while (pos_ < text_.size() && is_alpha(peek())) ++pos_;
        // A dot belongs to the address only before a digit; otherwise it is left for the next
        // token.
        while (pos_ < text_.size() && (is_digit(peek()) || (peek() == '.' && is_digit(peek(1))))) {
            ++pos_;
        }
        std::string message;
        // Only the message is used here. The token keeps its text, from which decode_address() can
        // work out the parts again, and it is emitted even after an error.
        if (!check_address(text_.substr(start, pos_ - start), &message)) {
            error(start, pos_ - start, message);
        }
        emit(Tok::address, start);
    }

    // Builds its token by hand instead of through emit(), for two reasons: the text is trimmed and
    // lacks the braces, and the location must be the one saved before step() moved to later lines.
    void pragma(std::size_t start) {
        const SourceLoc opened = loc_at(start, 1);
        ++pos_;
        while (pos_ < text_.size() && peek() != '}') step();
        if (pos_ >= text_.size()) {
            diags_.error(opened, "unterminated pragma: '{' has no matching '}'");
            return;
        }
        ++pos_;
        std::size_t begin = start + 1, end = pos_ - 1;
        auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
        while (begin < end && blank(text_[begin])) ++begin;
        while (end > begin && blank(text_[end - 1])) --end;
        Token t;
        t.kind = Tok::pragma;
        t.loc = opened;  // the '{': the line count has moved on inside
        t.loc.length = static_cast<uint32_t>(pos_ - start);
        t.text = text_.substr(begin, end - begin);
        out_.tokens.push_back(t);
    }

    FileId file_;
    std::string_view text_;
    Diagnostics& diags_;
    Lexed out_;
    // Byte offset of the next unread character. It changes together with line_ and line_start_
    // whenever a line break is passed.
    std::size_t pos_ = 0;
    uint32_t line_ = 1;
    std::size_t line_start_ = 0;
};

}  // namespace

// Names a token kind for messages of the form "expected X, found Y". The views point to string
// literals or to the static array below, so they stay valid after the call.
std::string_view spelling(Tok kind) {
    switch (kind) {
        case Tok::end_of_file:
            return "the end of the file";
        case Tok::identifier:
            return "a name";
        case Tok::literal:
            return "a literal";
        case Tok::address:
            return "a located address";
        case Tok::pragma:
            return "a pragma";
        case Tok::assign:
            return "':='";
        case Tok::arrow:
            return "'=>'";
        case Tok::colon:
            return "':'";
        case Tok::semicolon:
            return "';'";
        case Tok::comma:
            return "','";
        case Tok::dot:
            return "'.'";
        case Tok::range:
            return "'..'";
        case Tok::lparen:
            return "'('";
        case Tok::rparen:
            return "')'";
        case Tok::lbracket:
            return "'['";
        case Tok::rbracket:
            return "']'";
        case Tok::hash:
            return "'#'";
        case Tok::plus:
            return "'+'";
        case Tok::minus:
            return "'-'";
        case Tok::star:
            return "'*'";
        case Tok::slash:
            return "'/'";
        case Tok::power:
            return "'**'";
        case Tok::eq:
            return "'='";
        case Tok::ne:
            return "'<>'";
        case Tok::lt:
            return "'<'";
        case Tok::gt:
            return "'>'";
        case Tok::le:
            return "'<='";
        case Tok::ge:
            return "'>='";
        case Tok::ampersand:
            return "'&'";
        default:
            break;
    }
    if (is_keyword(kind)) {
        // The keyword table holds the canonical spelling; the quotes come from a small cache.
        static const auto quoted = [] {
            std::array<std::string, kKeywords.size()> q;
            for (const Keyword& k : kKeywords) {
                // Slots follow the order of Tok, not that of the table, so the two orders need not
                // agree.
                std::string& text =
                    q[static_cast<std::size_t>(k.kind) - static_cast<std::size_t>(kw_first)];
                // Fills the string with quotes, two more than the name has characters, and the
                // name then overwrites the middle: IF starts as four quotes and ends as 'IF'.
                text.assign(k.name.size() + 2, '\'');
                k.name.copy(text.data() + 1, k.name.size());
            }
            return q;
        }();
        return quoted[static_cast<std::size_t>(kind) - static_cast<std::size_t>(kw_first)];
    }
    return "a token";
}

// Uses a fresh Lexer for each call, so no position or token carries over from one file to the
// next.
Lexed lex(const SourceManager& sources, FileId file, Diagnostics& diags) {
    return Lexer(sources, file, diags).run();
}

// Gives the parts of an address without reporting anything. "%MD2" gives area M, size D and
// address {2}; a malformed text gives an empty result.
std::optional<LocatedAt> decode_address(std::string_view text) {
    return check_address(text, nullptr);
}

}  // namespace tavorin::stc
