// IEC value text as the command line, the web API and the configuration take it, for every
// variable of the built-in program and of a test program of all 20 elementary types, an
// enumeration, a subrange and a STRING(20). Properties: parsing either gives a value of the
// variable's own type within its range or refuses with BadInput, never anything else; a value's
// printed form parses back to the same value; its bytes decode back to it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"
#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace {

const std::vector<const tavorin::Variable*>& variables() {
    static const tavorin::Catalog builtin = tavorin::Catalog::load(TAVORIN_DEBUG_DESCRIPTION);
    static const tavorin::Catalog typed = tavorin::Catalog::load(TAVORIN_TYPED_DESCRIPTION);
    static const std::vector<const tavorin::Variable*> all = [] {
        std::vector<const tavorin::Variable*> out;
        for (const auto* c : {&builtin, &typed}) {
            for (const tavorin::Variable& v : c->variables()) out.push_back(&v);
        }
        return out;
    }();
    return all;
}

[[noreturn]] void fail(const char* what, const tavorin::Variable& v, std::string_view text) {
    std::fprintf(stderr, "%s: %s '%.*s'\n", what, v.path.c_str(), static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& vars = variables();
    const tavorin::Variable& v = *vars[data[0] % vars.size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    tavorin::Value value;
    try {
        value = tavorin::parse_value(v, text);
    } catch (const tavorin::BadInput& refused) {
        if (std::string_view(refused.what()).empty()) fail("refused without a reason", v, text);
        return 0;
    }
    const tavorin::Value checked = tavorin::check_value(v, value);
    if (!(checked == value)) fail("a parsed value fails its own check", v, text);
    const std::string printed = tavorin::format_value(v, value);
    if (!(tavorin::parse_value(v, printed) == value))
        fail("printed form parses differently", v, text);
    const auto bytes = tavorin::encode_value(v, value);
    tavorin::Value decoded;
    tavorin::decode_value(v, bytes, decoded);
    if (!(decoded == value)) fail("bytes decode differently", v, text);
    return 0;
}
