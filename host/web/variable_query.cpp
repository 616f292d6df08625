/*
 * Filters the catalogue by path text and cuts one page out of the hits. VariableQuery::parse
 * upper-cases both texts once and checks the numbers; select_variables then runs passes on every
 * variable and counts. glob_whole and contains_upper fold only the path's characters, so their
 * pattern must be upper-case already, which path_matches sees to for callers that come without
 * parse.
 */
#include "host/web/variable_query.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "host/errors.h"

namespace tavorin {

namespace {

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return upper(c); });
    return out;
}

// A query argument as a count; a million million is beyond any catalogue and keeps the
// arithmetic of offset + limit far from overflow.
std::optional<std::size_t> count_param(const std::map<std::string, std::string>& params,
                                       const char* name) {
    const auto it = params.find(name);
    if (it == params.end() || it->second.empty()) return std::nullopt;
    const std::string& text = it->second;
    // Twelve digits at most, so stoull cannot overflow. The digit test is needed because stoull
    // alone would take "-1" or "5x".
    if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        throw BadInput(std::string(name) + " " + text + " is not a whole number from 0 to " +
                       "999999999999");
    return static_cast<std::size_t>(std::stoull(text));
}

// `pattern` (upper-cased, with * and ?) against all of `text`; a star's backtrack point is
// only the latest one, which is enough for * and ? and keeps the match linear in practice.
bool glob_whole(std::string_view text, std::string_view pattern) {
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == upper(text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // Mismatch behind a star: let the star swallow one more character and retry.
            // TANK*.LEVEL on TANK17.LEVEL sets star and resume to 4; '.' fails against '1' and
            // '7', resume reaches 6, and the rest matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool contains_upper(std::string_view text, std::string_view needle) {
    const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                [](char a, char b) { return upper(a) == b; });
    return it != text.end();
}

}  // namespace

VariableQuery VariableQuery::parse(const std::map<std::string, std::string>& params) {
    VariableQuery q;
    if (const auto it = params.find("prefix"); it != params.end()) q.prefix = upper(it->second);
    if (const auto it = params.find("match"); it != params.end()) q.match = upper(it->second);
    q.offset = count_param(params, "offset").value_or(0);
    q.limit = count_param(params, "limit");
    return q;
}

bool path_matches(std::string_view path, std::string_view pattern) {
    const std::string p = upper(pattern);
    if (p.find_first_of("*?") == std::string::npos) return contains_upper(path, p);
    // Tries the whole path, then the tail after each dot: for RES0.TANK17.LEVEL, from is 0 and
    // then 5, where TANK*.LEVEL fits. A dot at the very end leaves an empty tail, which substr
    // allows.
    for (std::size_t from = 0;;) {
        if (glob_whole(path.substr(from), p)) return true;
        const std::size_t dot = path.find('.', from);
        if (dot == std::string_view::npos) return false;
        from = dot + 1;
    }
}

bool VariableQuery::passes(std::string_view path) const {
    if (!prefix.empty()) {
        if (path.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (upper(path[i]) != prefix[i]) return false;
    }
    return match.empty() || path_matches(path, match);
}

VariablePage select_variables(const std::vector<Variable>& catalogue, const VariableQuery& q) {
    VariablePage page;
    // The page is the half-open range from offset to end, counted in hits: offset 10 and limit 5
    // keep hits 10 to 14. A limit of 0 gives no variables but still the total.
    const std::size_t end = q.limit ? q.offset + *q.limit : std::numeric_limits<std::size_t>::max();
    for (const Variable& v : catalogue) {
        if (!q.passes(v.path)) continue;
        // Points into `catalogue`, which must outlive the page unchanged. Counting goes on behind
        // the page's end, as total covers all hits.
        if (page.total >= q.offset && page.total < end) page.variables.push_back(&v);
        ++page.total;
    }
    return page;
}

}  // namespace tavorin
