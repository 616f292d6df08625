// The lexer: token kinds and positions, keywords in any case, comments, pragmas, located
// addresses, and the faults it reports.
#include "compiler/syntax/lexer.h"

#include <gtest/gtest.h>

namespace tavorin::stc {
namespace {

// Runs the lexer on one text and keeps the sources, diagnostics and tokens together, so that a
// test can look at all three. Construction does the whole lexing. Most tests first compare the
// rendered diagnostics, then the token list flattened into one string, and then check kinds,
// positions or decoded values of single tokens by index. Those indices count every token,
// punctuation included, so changing a test's text shifts them.
struct Lexing {
    SourceManager sources;
    // Built from sources, so it must be declared after it: members are initialised in the order of
    // their declaration.
    Diagnostics diags{sources};
    Lexed lexed;

    explicit Lexing(std::string text) {
        lexed = lex(sources, sources.add("t.st", std::move(text)), diags);
    }
    // "kind:text" of every token but the end, space-separated.
    std::string shape() const {
        // The text comes first and the kind follows as a suffix, as in x/id or 2/lit. Operators
        // and punctuation get no suffix, so tests that care about their kind check it separately.
        std::string out;
        for (const Token& t : lexed.tokens) {
            // The end token is left out of the string; tests reach it through tokens.back().
            if (t.kind == Tok::end_of_file) break;
            if (!out.empty()) out += ' ';
            out += std::string(t.text);
            if (t.kind == Tok::identifier) out += "/id";
            if (t.kind == Tok::literal) out += "/lit";
            if (t.kind == Tok::address) out += "/at";
            if (t.kind == Tok::pragma) out += "/pragma";
            if (is_keyword(t.kind)) out += "/kw";
        }
        return out;
    }
};

TEST(Lexer, TokensOperatorsAndKeywordsInAnyCase) {
    Lexing l(
        "if x:=a**2<>b THEN y => z; End_If\n"
        "a<=b>=c<d>e=f..g.h[1..2], (k) # & + - * / mod Not xOr");
    EXPECT_EQ(l.diags.render(), "");
    // Adjacent operators must be split by longest match: ** is not two stars and <> is not < and
    // >. In [1..2] the first dot must not be taken into the number, or 1. would be read as a real.
    EXPECT_EQ(l.shape(),
              "if/kw x/id := a/id ** 2/lit <> b/id THEN/kw y/id => z/id ; End_If/kw "
              "a/id <= b/id >= c/id < d/id > e/id = f/id .. g/id . h/id [ 1/lit .. 2/lit ] , ( "
              "k/id ) # & + - * / mod/kw Not/kw xOr/kw");
    // The string shows := and <> only as text, so their kinds are checked here. Counting from 0,
    // the tokens run if, x, :=, a, **, 2, <>, b, THEN, y, =>.
    EXPECT_EQ(l.lexed.tokens[1].kind, Tok::identifier);
    EXPECT_EQ(l.lexed.tokens[2].kind, Tok::assign);
    EXPECT_EQ(l.lexed.tokens[6].kind, Tok::ne);
    EXPECT_EQ(l.lexed.tokens[10].kind, Tok::arrow);
    // Positions: line, column and length of "End_If" and of "h" on the second line.
    const Token& end_if = l.lexed.tokens[13];
    // The keyword was written End_If, so this also shows that matching ignores case while the
    // token keeps its source text.
    EXPECT_EQ(end_if.kind, Tok::kw_end_if);
    EXPECT_EQ(end_if.loc.line, 1u);
    EXPECT_EQ(end_if.loc.column, 28u);
    EXPECT_EQ(end_if.loc.length, 6u);
    const Token& h = l.lexed.tokens[28];
    EXPECT_EQ(h.text, "h");
    EXPECT_EQ(h.loc.line, 2u);
    // Columns count characters from 1: "a<=b>=c<d>e=f..g." takes 17, which puts h at 18.
    EXPECT_EQ(h.loc.column, 18u);
    EXPECT_EQ(l.lexed.tokens.back().kind, Tok::end_of_file);
}

TEST(Lexer, LiteralsThroughTheLiteralGrammar) {
    Lexing l(
        "T#1h30m INT#-5 16#FF 1.5E3 'a$'b' TRUE true_x COLOR#GREEN D#2024-03-01 "
        "DT#2024-03-01-12:00:00 TOD#08:00:00.5 x-1");
    EXPECT_EQ(l.diags.render(), "");
    // A sign belongs to the literal only after a type prefix: INT#-5 is one token, while x-1 is
    // three. COLOR#GREEN also stays three tokens, and true_x is an identifier although it begins
    // with TRUE.
    EXPECT_EQ(l.shape(),
              "T#1h30m/lit INT#-5/lit 16#FF/lit 1.5E3/lit 'a$'b'/lit TRUE/lit true_x/id COLOR/id # "
              "GREEN/id D#2024-03-01/lit DT#2024-03-01-12:00:00/lit TOD#08:00:00.5/lit x/id - "
              "1/lit");
    // A token does not hold its value; it holds an index into the separate list of literals. Use
    // this only for literal tokens.
    const auto value = [&](std::size_t token) {
        return l.lexed.literals[l.lexed.tokens[token].literal];
    };
    // One hour and thirty minutes: 3600 + 1800 = 5400 seconds.
    EXPECT_EQ(value(0).seconds, 5400);
    EXPECT_TRUE(value(1).negative);
    // The value has the escape $' resolved, whereas the token's text keeps it as written.
    EXPECT_EQ(value(4).text, "a'b");
    // TRUE is stored as magnitude 1, so booleans share the integer's field.
    EXPECT_EQ(value(5).magnitude, 1u);
}

TEST(Lexer, CommentsNestAndPragmasStay) {
    Lexing l(
        "a (* one (* nested *) still *) b /* c (* */ d // e\n"
        "f {native \"x.h\"} g { multi\n line } h");
    EXPECT_EQ(l.diags.render(), "");
    EXPECT_EQ(l.shape(), "a/id b/id d/id f/id native \"x.h\"/pragma g/id multi\n line/pragma h/id");
    EXPECT_EQ(l.lexed.tokens.back().loc.line, 3u);
    EXPECT_EQ(l.lexed.tokens[6].loc.line, 2u);  // the '{' of the multi-line pragma
    EXPECT_EQ(l.lexed.tokens[7].loc.line, 3u);
    EXPECT_EQ(l.lexed.tokens[7].loc.column, 9u);
}

// The table covers each area and size, the short form without a size letter, which decodes as X,
// and lower case, which decodes to capitals. Bit addresses give two numbers, byte and bit; the
// others give one.
TEST(Lexer, LocatedAddresses) {
    const struct {
        const char* text;
        char area, size;
        std::vector<uint32_t> address;
    } cases[] = {
        {"%IX0.3", 'I', 'X', {0, 3}}, {"%QW4", 'Q', 'W', {4}},     {"%MD2", 'M', 'D', {2}},
        {"%IL1", 'I', 'L', {1}},      {"%I0.3", 'I', 'X', {0, 3}}, {"%qx10.7", 'Q', 'X', {10, 7}},
        {"%IB255", 'I', 'B', {255}},
    };
    for (const auto& c : cases) {
        Lexing l(c.text);
        EXPECT_EQ(l.diags.render(), "") << c.text;
        // ASSERT stops the test, since decoding means nothing for a token of another kind.
        ASSERT_EQ(l.lexed.tokens[0].kind, Tok::address) << c.text;
        const auto at = decode_address(l.lexed.tokens[0].text);
        ASSERT_TRUE(at) << c.text;
        EXPECT_EQ(at->area, c.area) << c.text;
        EXPECT_EQ(at->size, c.size) << c.text;
        EXPECT_EQ(at->address, c.address) << c.text;
    }
}

// Each fault rendered as a whole, and the lexer goes on after it.
TEST(Lexer, FaultsAreReportedWhereTheyStand) {
    // The underline shows what is at fault: one digit in 8#19, at column 9, but the whole address
    // in %IX0.9. For the nested comment, the outer (* is marked, because the inner one does have
    // its closing mark.
    const struct {
        const char* text;
        const char* rendered;
    } cases[] = {
        {"x := 8#19;",
         "t.st:1:9: error: bad digit '9' in an octal literal\n"
         "    1 | x := 8#19;\n"
         "      |         ^\n"},
        {"s := 'abc;\ny := 1;",
         "t.st:1:6: error: unterminated string literal\n"
         "    1 | s := 'abc;\n"
         "      |      ^~~~~\n"},
        {"a (* open\n(* nested *)\n",
         "t.st:1:3: error: unterminated comment: '(*' has no matching '*)'\n"
         "    1 | a (* open\n"
         "      |   ^~\n"},
        {"x := T#_1s;",
         "t.st:1:8: error: '_' must stand between two digits\n"
         "    1 | x := T#_1s;\n"
         "      |        ^\n"},
        {"AT %IX0.9",
         "t.st:1:4: error: bit 9 is out of range in '%IX0.9' (0 to 7)\n"
         "    1 | AT %IX0.9\n"
         "      |    ^~~~~~\n"},
        {"AT %QW1.2",
         "t.st:1:4: error: a W address is one number, as %QW4, not '%QW1.2'\n"
         "    1 | AT %QW1.2\n"
         "      |    ^~~~~~\n"},
        {"AT %KX1.2",
         "t.st:1:4: error: unknown location area 'K' in '%KX1.2' (I, Q or M)\n"
         "    1 | AT %KX1.2\n"
         "      |    ^~~~~~\n"},
        {"AT %IX1",
         "t.st:1:4: error: a bit address is written byte.bit, as %IX0.3, not '%IX1'\n"
         "    1 | AT %IX1\n"
         "      |    ^~~~\n"},
        {"IF a != b",
         "t.st:1:6: error: '!=' is not an operator of ST: inequality is written '<>'\n"
         "    1 | IF a != b\n"
         "      |      ^~\n"},
        {"x := a @ b;",
         "t.st:1:8: error: unexpected character '@'\n"
         "    1 | x := a @ b;\n"
         "      |        ^\n"},
        {"x := \"w\";",
         "t.st:1:6: error: double-quoted strings (WSTRING) are not supported: write 'text' in "
         "single quotes\n"
         "    1 | x := \"w\";\n"
         "      |      ^~~\n"},
        {"{ never closed",
         "t.st:1:1: error: unterminated pragma: '{' has no matching '}'\n"
         "    1 | { never closed\n"
         "      | ^\n"},
    };
    for (const auto& c : cases) {
        Lexing l(c.text);
        // Comparing the whole output also proves that a fault gives one message and no follow-up
        // errors.
        EXPECT_EQ(l.diags.render(), c.rendered) << c.text;
    }
    // A bad escape ends the string at its closing quote; an unterminated string takes the
    // rest of its line, escapes included.
    Lexing strings("s := 'a$qb$'c' + 1;\nt := 'it$'s\nu := 2;");
    EXPECT_EQ(strings.shape(),
              "s/id := 'a$qb$'c'/lit + 1/lit ; t/id := 'it$'s/lit u/id := 2/lit ;");
    EXPECT_EQ(strings.lexed.unterminated_lines, (std::vector<uint32_t>{2}));
    // After a bad literal, the tokens go on as if it were one.
    Lexing l("x := 8#19 + D#2024-13-01;");
    EXPECT_EQ(l.shape(), "x/id := 8#19/lit + D#2024-13-01/lit ;");
    // One error for the digit 9 in base 8 and one for month 13: the first fault must not hide the
    // second.
    EXPECT_EQ(l.diags.error_count(), 2u);
}

}  // namespace
}  // namespace tavorin::stc
