// compiler/syntax/token.h
// The tokens of Structured Text. Keywords are case-insensitive and come out of the lexer as
// their own kinds; every other word is an identifier. Comments are dropped; pragmas { ... } stay
// as tokens so that the parser can attach them to the POU they mark. Single-threaded.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/source/source.h"

namespace tavorin::stc {

enum class Tok : uint8_t {
    end_of_file,
    identifier,
    literal,  // the value in Lexed::literals[Token::literal]
    address,  // a located address, %IX0.3 (the text as written)
    pragma,   // { ... }: text is the inside of the braces, trimmed

    // punctuation and operators
    assign,     // :=
    arrow,      // =>
    colon,      // :
    semicolon,  // ;
    comma,      // ,
    dot,        // .
    range,      // ..
    lparen,     // (
    rparen,     // )
    lbracket,   // [
    rbracket,   // ]
    hash,       // # (COLOR#GREEN)
    plus,       // +
    minus,      // -
    star,       // *
    slash,      // /
    power,      // **
    eq,         // =
    ne,         // <>
    lt,         // <
    gt,         // >
    le,         // <=
    ge,         // >=
    ampersand,  // &

    // keywords (kw_first .. kw_last)
    kw_and,
    kw_array,
    kw_at,
    kw_by,
    kw_case,
    kw_configuration,
    kw_constant,
    kw_continue,
    kw_do,
    kw_else,
    kw_elsif,
    kw_end_case,
    kw_end_configuration,
    kw_end_for,
    kw_end_function,
    kw_end_function_block,
    kw_end_if,
    kw_end_program,
    kw_end_repeat,
    kw_end_resource,
    kw_end_struct,
    kw_end_type,
    kw_end_var,
    kw_end_while,
    kw_exit,
    kw_for,
    kw_function,
    kw_function_block,
    kw_if,
    kw_mod,
    kw_non_retain,
    kw_not,
    kw_of,
    kw_on,
    kw_or,
    kw_program,
    kw_repeat,
    kw_resource,
    kw_retain,
    kw_return,
    kw_struct,
    kw_task,
    kw_then,
    kw_to,
    kw_type,
    kw_until,
    kw_var,
    kw_var_access,
    kw_var_external,
    kw_var_global,
    kw_var_in_out,
    kw_var_input,
    kw_var_output,
    kw_var_temp,
    kw_while,
    kw_with,
    kw_xor,
};

inline constexpr Tok kw_first = Tok::kw_and;
inline constexpr Tok kw_last = Tok::kw_xor;

inline bool is_keyword(Tok t) {
    return t >= kw_first && t <= kw_last;
}

struct Token {
    Tok kind = Tok::end_of_file;
    SourceLoc loc;
    // The text as written (a pragma's: inside the braces). Points into the SourceFile's text,
    // which the SourceManager keeps for the whole compilation.
    std::string_view text;
    uint32_t literal = 0;  // Tok::literal: index into Lexed::literals
};

// The canonical spelling of a kind, for messages: "':='", "'END_IF'", "a name".
std::string_view spelling(Tok kind);

}  // namespace tavorin::stc
