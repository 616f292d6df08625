// Cutting a UTF-8 text to a byte budget without splitting a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavorin {

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// multi-byte character. Bytes that are not valid UTF-8 count as characters of one byte.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The same from the end: the longest suffix of at most `max_bytes` bytes that begins at a
// character boundary.
std::string_view utf8_suffix(std::string_view text, std::size_t max_bytes);

}  // namespace tavorin
