// Variable names as the command line, the web API and a Modbus map take them. Properties: a
// name resolves to exactly the one variable whose path it names (the whole path or a suffix on
// a '.' boundary, in any case, blanks inside brackets aside) or is refused with BadInput; a refusal
// for ambiguity means two or more paths have that suffix; nothing else is thrown.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/errors.h"
#include "host/module/catalog.h"

namespace {

const tavorin::Catalog& catalog() {
    static const tavorin::Catalog c = tavorin::Catalog::load(TAVORIN_DEBUG_DESCRIPTION);
    return c;
}

std::string upper(std::string_view s) {
    std::string out;
    int depth = 0;
    for (unsigned char c : s) {
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        if (depth > 0 && (c == ' ' || c == '\t')) continue;  // "M[1, 2]" is "M[1,2]"
        out += static_cast<char>(std::toupper(c));
    }
    return out;
}

bool names(const std::string& path, const std::string& name) {
    if (name.empty() || name.size() > path.size()) return false;
    if (path.compare(path.size() - name.size(), name.size(), name) != 0) return false;
    return name.size() == path.size() || path[path.size() - name.size() - 1] == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string key = upper(name);
    size_t candidates = 0;
    for (const auto& v : catalog().variables()) candidates += names(upper(v.path), key) ? 1 : 0;
    try {
        const tavorin::Variable& v = catalog().resolve(name);
        if (!names(upper(v.path), key) || candidates != 1) {
            std::fprintf(stderr, "'%.*s' resolved to %s among %zu candidates\n",
                         static_cast<int>(size), name.data(), v.path.c_str(), candidates);
            std::abort();
        }
    } catch (const tavorin::BadInput&) {
        if (candidates == 1) {
            std::fprintf(stderr, "'%.*s' refused although one path has it\n",
                         static_cast<int>(size), name.data());
            std::abort();
        }
    }
    return 0;
}
