#include "host/web/json_values.h"

#include "host/errors.h"

namespace tavorin {

nlohmann::json value_to_json(const Value& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, IecTime>)
                return v.total_ms();
            else
                return v;
        },
        value);
}

Value value_from_json(const Variable& v, const nlohmann::json& j) {
    if (j.is_boolean()) return check_value(v, Value(j.get<bool>()));
    if (j.is_number_integer()) {
        // An unsigned number above int64's range can only be out of range; its text says so.
        if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX))
            return parse_value(v, j.dump());
        return check_value(v, Value(j.get<int64_t>()));
    }
    if (j.is_number()) return parse_value(v, j.dump());  // 9.5: refused with the type's range
    if (j.is_string()) return parse_value(v, j.get<std::string>());
    throw BadInput("\"value\" must be TRUE/FALSE, a number or IEC text such as \"T#200ms\"");
}

std::string instance_of(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(0, dot);
}

std::string member_of(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

}  // namespace tavorin
