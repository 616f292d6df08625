// compiler/syntax/chars.h
// The character classes of Structured Text's lexical grammar, shared by the lexer and the
// literal grammar. ASCII only: identifiers, keywords and literals have no other characters.
#pragma once

namespace tavorin::stc {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ident_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_';
}
constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace tavorin::stc
