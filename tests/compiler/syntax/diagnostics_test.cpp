// Source positions and the rendered form of diagnostics, compared as whole texts.
#include "compiler/source/diagnostics.h"

#include <gtest/gtest.h>

namespace tavorin::stc {
namespace {

// Pins down how sources are split into lines, how diagnostics are drawn and how near misses of
// names are found. This helper makes a location from file, line, column and length, all counted
// from 1 except the length, and sets the remaining field to 0. The tests place such locations by
// hand, so no lexer or parser takes part. They register a source, add errors or warnings at chosen
// places and compare the full rendered text, in which every space matters.
SourceLoc at(FileId file, uint32_t line, uint32_t column, uint32_t length) {
    return SourceLoc{file, 0, line, column, length};
}

// Mixes \r\n, \n and an empty line: the text has three breaks and so four lines, and neither \r
// nor \n may remain in what line() returns.
TEST(SourceFile, LinesWithoutTheirBreaks) {
    SourceManager sources;
    const FileId id = sources.add("a.st", "one\r\ntwo\n\nfour");
    const SourceFile& f = sources.file(id);
    EXPECT_EQ(f.line_starts.size(), 4u);
    EXPECT_EQ(f.line(1), "one");
    EXPECT_EQ(f.line(2), "two");
    EXPECT_EQ(f.line(3), "");
    EXPECT_EQ(f.line(4), "four");
    // Line numbers start at 1, so both 0 and one past the end are out of range and must give empty
    // text without failing.
    EXPECT_EQ(f.line(5), "");
    EXPECT_EQ(f.line(0), "");
    // A final break opens no line.
    EXPECT_EQ(sources.file(sources.add("b.st", "x\n")).line_starts.size(), 1u);
}

TEST(SourceManager, LoadNamesThePathOfAMissingFile) {
    SourceManager sources;
    try {
        sources.load("/nonexistent/dir/plant.st");
        // Reached only if load() returns normally; without it, a load that throws nothing would
        // pass the test.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The part after the last colon is the system's own wording for a missing file, so the
        // expected text relies on a platform that words it this way.
        EXPECT_EQ(std::string(e.what()),
                  "cannot read /nonexistent/dir/plant.st: No such file or directory");
    }
}

TEST(Diagnostics, RendersLineGutterCaretSuggestionAndNote) {
    SourceManager sources;
    const FileId id = sources.add("plant.st",
                                  "PROGRAM P\n  VAR\n    LEVEL : INT;\n  END_VAR\n"
                                  "    x := LEVL + 1;\nEND_PROGRAM\n");
    Diagnostics diags(sources);
    // The suggestion and the note are added through the returned reference, before the next
    // diagnostic is created.
    Diagnostic& d = diags.error(at(id, 5, 10, 4), "undeclared variable 'LEVL'");
    d.suggestion = "LEVEL";
    d.notes.push_back({at(id, 3, 5, 5), "'LEVEL' declared here"});
    diags.warning(at(id, 1, 9, 1), "program 'P' is never used");
    // LEVL starts at column 10, after four blanks and "x := ", and its length of 4 gives one caret
    // and three tildes. The note prints its position and message without a source excerpt.
    EXPECT_EQ(diags.render(),
              "plant.st:5:10: error: undeclared variable 'LEVL'; did you mean 'LEVEL'?\n"
              "    5 |     x := LEVL + 1;\n"
              "      |          ^~~~\n"
              "plant.st:3:5: note: 'LEVEL' declared here\n"
              "plant.st:1:9: warning: program 'P' is never used\n"
              "    1 | PROGRAM P\n"
              "      |         ^\n");
    EXPECT_EQ(diags.error_count(), 1u);
    EXPECT_EQ(diags.warning_count(), 1u);
    // The switch also acts on diagnostics already recorded: the counts go from 1 error and 1
    // warning to 2 and 0, and the stored warning now renders as an error.
    diags.set_werror(true);
    EXPECT_EQ(diags.error_count(), 2u);
    EXPECT_EQ(diags.warning_count(), 0u);
    EXPECT_EQ(diags.render(diags.all()[1]).substr(0, 20), "plant.st:1:9: error:");
}

TEST(Diagnostics, CaretEdgeCases) {
    SourceManager sources;
    const FileId id = sources.add("t.st", "\tIF x THEN\nabc");
    Diagnostics diags(sources);
    // A tab before the caret is copied; the underline stops at the end of the line.
    diags.error(at(id, 1, 5, 40), "m");
    // A position just past the end of the last line (end of file).
    diags.error(at(id, 2, 4, 0), "eof");
    // No position at all, and a wide line number.
    diags.error(SourceLoc{}, "nowhere");
    EXPECT_EQ(diags.render(),
              "t.st:1:5: error: m\n"
              "    1 | \tIF x THEN\n"
              "      | \t   ^~~~~~\n"
              "t.st:2:4: error: eof\n"
              "    2 | abc\n"
              "      |    ^\n"
              "t.st: error: nowhere\n");
    // With no source registered there is not even a file name to print, so the message starts at
    // "error:".
    SourceManager none;
    Diagnostics empty(none);
    empty.error(SourceLoc{}, "no file");
    EXPECT_EQ(empty.render(), "error: no file\n");
    std::string big;
    for (int i = 0; i < 123456; ++i) big += "\n";
    big += "x";
    SourceManager many;
    Diagnostics wide(many);
    wide.error(at(many.add("w.st", big), 123457, 1, 1), "wide");
    EXPECT_EQ(wide.render(), "w.st:123457:1: error: wide\n123457 | x\n       | ^\n");
}

// The line has 603 characters. The window keeps up to 100 before the caret and 100 from it on: 100
// a's, then BAD and 97 b's. Near the start there is just one character before the caret, so 1 +
// 100 = 101 a's remain and no leading dots appear. Leading dots move the caret three columns
// right.
TEST(Diagnostics, AVeryLongLineShowsAWindowAroundTheCaret) {
    SourceManager sources;
    const std::string line = std::string(300, 'a') + "BAD" + std::string(300, 'b');
    const FileId id = sources.add("long.st", line + "\n");
    Diagnostics diags(sources);
    diags.error(at(id, 1, 301, 3), "here");
    diags.error(at(id, 1, 2, 1), "start");
    EXPECT_EQ(diags.render(),
              "long.st:1:301: error: here\n"
              "    1 | ..." +
                  std::string(100, 'a') + "BAD" + std::string(97, 'b') +
                  "...\n"
                  "      |    " +
                  std::string(100, ' ') +
                  "^~~\n"
                  "long.st:1:2: error: start\n"
                  "    1 | " +
                  std::string(101, 'a') +
                  "...\n"
                  "      |  ^\n");
}

// The result keeps the spelling of the list, not that of the query. The permitted distance grows
// with length: two edits are too many for the three letters of lvl, but LEVEL_MIN reaches
// LEVEL_MAX with two.
TEST(ClosestName, CaseInsensitiveAndOnlyLikelyTypos) {
    const std::vector<std::string> names = {"Level", "LEVEL_MAX", "Pump", "Valve_Open", "Q"};
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"LEVL", "Level"},   // a deletion
        {"level", "Level"},  // case only
        {"lveel", "Level"},  // two neighbours swapped: one edit
        {"lvl", ""},         // two edits in three letters: too far
        {"OPEN_VALVE", ""},  // the same words in another order: too far
        {"PUMPS", "Pump"},   // an insertion
        {"VALVE_OPNE", "Valve_Open"},
        {"X", "Q"},  // one edit always allowed
        {"LEVEL_MIN", "LEVEL_MAX"},
        {"TEMPERATURE", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(closest_name(c.name, names), c.expected) << c.name;
    // With no candidates the answer is empty, the same as when nothing is near enough.
    EXPECT_EQ(closest_name("A", {}), "");
}

}  // namespace
}  // namespace tavorin::stc
