// host/web/variable_query.h
// The filter and page of GET /api/variables: `prefix` (paths that start with it), `match` (a
// glob of * and ?, or a plain substring without them), `offset` and `limit` (a page of the
// filtered list, in catalogue order). Text compares ignore case, as IEC names do.
// Pure functions of their arguments; any thread.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/module/catalog.h"

namespace tavorin {

struct VariableQuery {
    std::string prefix;                // upper-cased; empty: every path
    std::string match;                 // upper-cased; empty: every path
    std::size_t offset = 0;            // of the filtered list
    std::optional<std::size_t> limit;  // none: to the end

    // From the request's query arguments; an absent or empty argument is no filter. BadInput
    // names the argument when offset or limit is not a whole number in range.
    static VariableQuery parse(const std::map<std::string, std::string>& params);

    // Whether `path` passes prefix and match (the page does not enter into it).
    bool passes(std::string_view path) const;
};

// A glob with * or ? matches the whole path or a tail of it that starts after a '.', so
// "TANK*.LEVEL" finds "RES0.INSTANCE0.TANK17.LEVEL" but not "...TANK17.LEVEL_SP"; a pattern
// without wildcards is found anywhere in the path. Both ignore case.
bool path_matches(std::string_view path, std::string_view pattern);

struct VariablePage {
    std::vector<const Variable*> variables;  // the page, in catalogue order
    std::size_t total = 0;                   // how many pass the filter, on every page
};

VariablePage select_variables(const std::vector<Variable>& catalogue, const VariableQuery& q);

}  // namespace tavorin
