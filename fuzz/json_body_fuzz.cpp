// The JSON bodies of the web API's state-changing requests, /api/force and /api/release, through
// the API's own parsing and checks onto a running PLC's debug session. The first byte chooses
// the request, the rest is the body. Properties: a body is either applied or refused with
// BadInput and a reason, never another error; a refused body changes no force; an applied force
// holds exactly the value the answer names, and an applied release leaves the variable no
// longer forced.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/linked_service.h"
#include "host/errors.h"
#include "host/module/iec_value.h"
#include "host/web/api.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& body) {
    std::fprintf(stderr, "%s: %s\n", what, body.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static fuzz_service::Service& s = fuzz_service::service();
    static tavorin::Api api(s.view);
    const bool force = data[0] & 1;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto before = s.session.states();
    nlohmann::json answer;
    try {
        const nlohmann::json parsed = tavorin::Api::parse_body(body);
        if (!parsed.is_object()) fail("parse_body let a non-object through", body);
        const tavorin::AuditOrigin origin{tavorin::AuditSource::web, "127.0.0.1:1", std::nullopt};
        answer = force ? api.force(parsed, origin) : api.release(parsed, origin);
    } catch (const tavorin::BadInput& refused) {
        if (std::string(refused.what()).empty()) fail("refused without a reason", body);
        const auto after = s.session.states();
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i].forced != before[i].forced ||
                after[i].forced_value != before[i].forced_value)
                fail("a refused body changed a force", body);
        }
        return 0;
    }
    const auto after = s.session.states();
    if (force) {
        const tavorin::Variable& v = s.catalog.resolve(answer.at("forced").get<std::string>());
        const auto& state = after[static_cast<std::size_t>(v.index)];
        if (!state.forced || !state.forced_value ||
            tavorin::format_value(v, *state.forced_value) != answer.at("value").get<std::string>())
            fail("the force applied is not the one answered", body);
    } else {
        for (const auto& path : answer.at("released")) {
            const tavorin::Variable& v = s.catalog.resolve(path.get<std::string>());
            if (after[static_cast<std::size_t>(v.index)].forced)
                fail("a released variable is still forced", body);
        }
    }
    return 0;
}
