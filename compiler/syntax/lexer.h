// compiler/syntax/lexer.h
// Turns one source file into tokens, in one pass over its text. Literals are read by the
// literal grammar (literal.h); a faulty literal is reported and still yields a literal token,
// so that the parser goes on without a second error for it. Located addresses are checked here
// (area I, Q or M; size X, B, W, D or L; X wants byte.bit). Every fault goes into Diagnostics;
// lexing never stops early. Single-threaded.
#pragma once

#include <optional>
#include <vector>

#include "compiler/source/diagnostics.h"
#include "compiler/syntax/ast.h"
#include "compiler/syntax/token.h"

namespace tavorin::stc {

struct Lexed {
    std::vector<Token> tokens;  // ends with one Tok::end_of_file
    std::vector<LiteralValue> literals;
    // Lines whose end an unterminated string took (ascending): what a parser finds missing
    // there is a consequence, not an error of its own.
    std::vector<uint32_t> unterminated_lines;
};

Lexed lex(const SourceManager& sources, FileId file, Diagnostics& diags);

// The parts of a located address token's text ("%QX0.3"); empty when malformed (the lexer has
// reported it already).
std::optional<LocatedAt> decode_address(std::string_view text);

}  // namespace tavorin::stc
