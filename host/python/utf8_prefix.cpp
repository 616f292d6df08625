#include "host/python/utf8_prefix.h"

namespace tavorin {
namespace {

// A character of UTF-8 is a lead byte and up to three continuation bytes (10xxxxxx).
constexpr std::size_t kMaxContinuation = 3;

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte left out: a continuation byte there belongs to a character
    // that began before the cut, so the cut moves back to that character's lead byte.
    std::size_t cut = max_bytes;
    for (std::size_t back = 0; back < kMaxContinuation && cut > 0 && continuation(text[cut]);
         ++back) {
        --cut;
    }
    if (continuation(text[cut])) cut = max_bytes;  // not UTF-8 here: each byte stands alone
    return text.substr(0, cut);
}

std::string_view utf8_suffix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t start = text.size() - max_bytes;
    for (std::size_t ahead = 0; ahead < kMaxContinuation && continuation(text[start]); ++ahead) {
        ++start;
    }
    return text.substr(start);
}

}  // namespace tavorin
