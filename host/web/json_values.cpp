/*
 * Turns catalog values into JSON and back, and splits variable paths into instance and member. On
 * the way out the declared type is looked at before the stored alternative, so times and
 * enumerations become text and the rest plain JSON scalars. On the way in the kind of JSON value
 * picks the conversion, and the variable's own rules are left to check_value and parse_value.
 */
#include "host/web/json_values.h"

#include <cmath>
#include <cstdlib>

#include "host/errors.h"

namespace tavorin {

nlohmann::json value_to_json(const Variable& v, const Value& value) {
    if (is_time_like(v.type) || v.is_enum()) return format_value(v, value);
    if (const auto* x = std::get_if<double>(&value); x && is_real(v.type)) {
        if (!std::isfinite(*x)) return nullptr;  // JSON has no NaN or infinity
        // A REAL as the double nearest its shortest text: 0.1, not 0.10000000149011612.
        if (v.type == IecType::REAL) return std::strtod(format_value(v, value).c_str(), nullptr);
        return *x;
    }
    return std::visit(
        [&](const auto& x) -> nlohmann::json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, IecTime>)
                return format_value(v, value);
            else
                return x;
        },
        value);
}

Value value_from_json(const Variable& v, const nlohmann::json& j) {
    if (j.is_boolean()) return check_value(v, Value(j.get<bool>()));
    if (j.is_number_integer()) {
        // Unsigned is asked about first because the library counts such numbers as integers too;
        // read as int64_t, a value above 9223372036854775807 would turn negative.
        if (j.is_number_unsigned()) return check_value(v, Value(j.get<uint64_t>()));
        return check_value(v, Value(j.get<int64_t>()));
    }
    if (j.is_number_float()) {
        if (is_real(v.type)) return check_value(v, Value(j.get<double>()));
        return parse_value(v, j.dump());  // 9.5: refused with the type's range
    }
    if (j.is_string()) return parse_value(v, j.get<std::string>());
    throw BadInput("\"value\" must be TRUE/FALSE, a number or IEC text such as \"T#200ms\"");
}

namespace {
// The last '.' outside brackets: an index never splits a path.
std::string::size_type last_dot(const std::string& path) {
    // Counts brackets from the right: in "A.B[X.Y]" the dot inside the index is met at depth 1 and
    // passed over, so the split falls before B.
    int depth = 0;
    for (auto i = path.size(); i-- > 0;) {
        if (path[i] == ']') ++depth;
        if (path[i] == '[' && depth > 0) --depth;
        if (path[i] == '.' && depth == 0) return i;
    }
    return std::string::npos;
}
}  // namespace

std::string instance_of(const std::string& path) {
    const auto dot = last_dot(path);
    return dot == std::string::npos ? std::string() : path.substr(0, dot);
}

std::string member_of(const std::string& path) {
    const auto dot = last_dot(path);
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

}  // namespace tavorin
