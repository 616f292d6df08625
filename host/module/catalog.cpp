#include "host/module/catalog.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/errors.h"

namespace tavorin {

namespace {

constexpr IecTypeInfo kTypes[] = {
    {IecType::BOOL, "BOOL", 1, false},       {IecType::SINT, "SINT", 1, true},
    {IecType::INT, "INT", 2, true},          {IecType::DINT, "DINT", 4, true},
    {IecType::LINT, "LINT", 8, true},        {IecType::USINT, "USINT", 1, false},
    {IecType::UINT, "UINT", 2, false},       {IecType::UDINT, "UDINT", 4, false},
    {IecType::ULINT, "ULINT", 8, false},     {IecType::BYTE, "BYTE", 1, false},
    {IecType::WORD, "WORD", 2, false},       {IecType::DWORD, "DWORD", 4, false},
    {IecType::LWORD, "LWORD", 8, false},     {IecType::TIME, "TIME", 8, true},
    {IecType::STRING, "STRING", 127, false},
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Whether `name` (upper case) is `path` (upper case) or a suffix of it on a '.' boundary.
bool names(const std::string& path, const std::string& name) {
    if (name.empty() || name.size() > path.size()) return false;
    if (path.compare(path.size() - name.size(), name.size(), name) != 0) return false;
    return name.size() == path.size() || path[path.size() - name.size() - 1] == '.';
}

}  // namespace

const IecTypeInfo& type_info(IecType type) {
    for (const IecTypeInfo& t : kTypes) {
        if (t.type == type) return t;
    }
    throw RuntimeFailure("unknown IEC type");
}

const IecTypeInfo* find_type(std::string_view name) {
    const std::string u = upper(name);
    for (const IecTypeInfo& t : kTypes) {
        if (u == t.name) return &t;
    }
    return nullptr;
}

Catalog::Catalog(std::vector<Variable> variables) : variables_(std::move(variables)) {
    for (Variable& v : variables_) {
        // Grow the suffix one component at a time until it names this variable alone.
        std::string::size_type dot = v.path.size();
        v.name = v.path;
        while (dot != std::string::npos && dot > 0) {
            dot = v.path.rfind('.', dot - 1);
            const std::string suffix = dot == std::string::npos ? v.path : v.path.substr(dot + 1);
            if (matches(suffix).size() == 1) {
                v.name = suffix;
                break;
            }
        }
    }
}

Catalog Catalog::load(const std::filesystem::path& description) {
    const std::string where = "variable description " + description.string();
    std::ifstream in(description);
    if (!in) throw RuntimeFailure("cannot read " + where);
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeFailure(where + " is not valid JSON: " + e.what());
    }
    std::vector<Variable> variables;
    try {
        for (const auto& entry : doc.at("variables")) {
            Variable v;
            v.index = entry.at("index").get<int>();
            v.path = entry.at("path").get<std::string>();
            v.type_name = entry.at("type").get<std::string>();
            v.type_code = entry.at("type_code").get<int>();
            v.size = entry.at("size").get<std::size_t>();
            v.offset = entry.value("offset", std::size_t{0});
            const IecTypeInfo* info = find_type(v.type_name);
            if (!info) {
                throw RuntimeFailure(where + ": " + v.path + " has type " + v.type_name +
                                     ", which the service cannot handle");
            }
            if (info->size != v.size) {
                throw RuntimeFailure(where + ": " + v.path + " is " + v.type_name + " of " +
                                     std::to_string(v.size) + " bytes, expected " +
                                     std::to_string(info->size));
            }
            if (v.index != static_cast<int>(variables.size())) {
                throw RuntimeFailure(where + ": index " + std::to_string(v.index) + " of " +
                                     v.path + " is out of order");
            }
            v.type = info->type;
            variables.push_back(std::move(v));
        }
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeFailure(where + " is malformed: " + e.what());
    }
    if (variables.empty()) throw RuntimeFailure(where + " lists no variables");
    return Catalog(std::move(variables));
}

const Variable& Catalog::at(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= variables_.size()) {
        throw BadInput("no variable with index " + std::to_string(index) + " (0.." +
                       std::to_string(variables_.size() - 1) + ")");
    }
    return variables_[static_cast<std::size_t>(index)];
}

std::vector<const Variable*> Catalog::matches(std::string_view name) const {
    const std::string u = upper(name);
    std::vector<const Variable*> found;
    for (const Variable& v : variables_) {
        const std::string path = upper(v.path);
        if (path == u) return {&v};  // a full path wins over suffixes of longer paths
        if (names(path, u)) found.push_back(&v);
    }
    return found;
}

const Variable& Catalog::resolve(std::string_view name) const {
    const std::vector<const Variable*> found = matches(name);
    if (found.empty()) throw BadInput("unknown variable " + std::string(name));
    if (found.size() > 1) {
        std::string list;
        for (const Variable* v : found) list += (list.empty() ? "" : ", ") + v->path;
        throw BadInput(std::string(name) + " is ambiguous: " + list);
    }
    return *found.front();
}

}  // namespace tavorin
