// host/util/json_text.h
// The service's one way to write JSON on one line: what the API answers, the event stream
// sends, the audit and the trace write. A STRING variable may hold any bytes, so a byte that
// is not UTF-8 is written as U+FFFD instead of throwing. Any thread.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tavorin {

template <class Json>
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One line as a person writes it, a space after each colon and comma, members in their order:
// {"table": "coils", "address": 0}. For files read and compared line by line (one entry a
// line), which neither the compact nor the indented layout gives.
template <class Json>
std::string json_line(const Json& value) {
    if (!value.is_object() && !value.is_array()) return json_text(value);
    std::string out = value.is_object() ? "{" : "[";
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ", ";
        if (value.is_object()) out += json_text(Json(it.key())) + ": ";
        out += json_line(it.value());
    }
    return out + (value.is_object() ? "}" : "]");
}

}  // namespace tavorin
