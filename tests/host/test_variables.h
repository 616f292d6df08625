// Variables made up for the service's tests: an elementary type and a name.
#pragma once
#include <string>

#include "host/module/catalog.h"

namespace tavorin::test {

inline Variable variable(IecType type, std::string name, std::string path = {}, int index = 0) {
    const IecTypeInfo& t = type_info(type);
    Variable v;
    v.index = index;
    v.path = path.empty() ? "RES0.INSTANCE0." + name : path;
    v.type = type;
    v.type_name = t.name;
    v.type_code = t.type_code;
    v.size = t.size;
    v.name = std::move(name);
    return v;
}

}  // namespace tavorin::test
