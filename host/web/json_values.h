// host/web/json_values.h
// IEC values in the JSON API: BOOL as true/false, integers as numbers, TIME as milliseconds
// (a number a chart can plot; the IEC text goes alongside), STRING as text. Any thread.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace tavorin {

nlohmann::json value_to_json(const Value& value);
// A value as a client gives it: true/false, an integer, or IEC text ("T#200ms", "TRUE").
// Throws BadInput with the command line's message ("LEVEL_IN is UINT: 0..65535").
Value value_from_json(const Variable& v, const nlohmann::json& j);

// "RES0.INSTANCE0.TOF0.PT" -> "RES0.INSTANCE0.TOF0"; the member is the rest.
std::string instance_of(const std::string& path);
std::string member_of(const std::string& path);

}  // namespace tavorin
