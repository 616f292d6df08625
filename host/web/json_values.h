// host/web/json_values.h
// IEC values in the JSON API: BOOL as true/false, integers and reals as numbers (a REAL as
// the double of its shortest text, a real that is not finite as null), TIME and the date types as
// IEC text ("T#1s500ms", "D#2024-03-01"), STRING as text, an enumeration by its value's name
// ("GREEN"). Any thread.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace tavorin {

nlohmann::json value_to_json(const Variable& v, const Value& value);
// A value as a client gives it: true/false, a number, or IEC text ("T#200ms", "TRUE", "GREEN");
// a number for a TIME counts milliseconds.
// Throws BadInput with the command line's message ("LEVEL_IN is UINT: 0..65535").
Value value_from_json(const Variable& v, const nlohmann::json& j);

// "RES0.INSTANCE0.TOF0.PT" -> "RES0.INSTANCE0.TOF0"; the member is the rest.
std::string instance_of(const std::string& path);
std::string member_of(const std::string& path);

}  // namespace tavorin
