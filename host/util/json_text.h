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

}  // namespace tavorin
