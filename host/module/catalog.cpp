/*
 * Loads the JSON description of a PLC program's variables and finds variables by index, full path
 * or trailing part of a path. Parsing checks each entry against the elementary type table before
 * the constructor builds two lookup tables, one of paths and one of suffixes, both keyed by
 * normalised text. The constructor's second pass uses those tables to choose display names, and
 * resolve uses them to turn a user's name into one variable or an error. The type lookups work on
 * a constant table, so the pointers they return stay valid.
 */
#include "host/module/catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/errors.h"

namespace tavorin {

namespace {

// The sizes are the ones a description must state, and the last number is the type code. The codes
// 0 to 19 each appear once, which find_type_code relies on.
constexpr IecTypeInfo kTypes[] = {
    {IecType::BOOL, "BOOL", 1, false, 15},       {IecType::SINT, "SINT", 1, true, 2},
    {IecType::INT, "INT", 2, true, 3},           {IecType::DINT, "DINT", 4, true, 4},
    {IecType::LINT, "LINT", 8, true, 5},         {IecType::USINT, "USINT", 1, false, 6},
    {IecType::UINT, "UINT", 2, false, 7},        {IecType::UDINT, "UDINT", 4, false, 8},
    {IecType::ULINT, "ULINT", 8, false, 9},      {IecType::BYTE, "BYTE", 1, false, 11},
    {IecType::WORD, "WORD", 2, false, 12},       {IecType::DWORD, "DWORD", 4, false, 13},
    {IecType::LWORD, "LWORD", 8, false, 14},     {IecType::TIME, "TIME", 8, true, 10},
    {IecType::STRING, "STRING", 127, false, 16}, {IecType::REAL, "REAL", 4, true, 0},
    {IecType::LREAL, "LREAL", 8, true, 1},       {IecType::DATE, "DATE", 8, false, 17},
    {IecType::TOD, "TOD", 8, false, 18},         {IecType::DT, "DT", 8, false, 19},
};

// Upper case, blanks inside brackets dropped: "m[1, 2]" and "M[1,2]" name the same element.
std::string normalise(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    int depth = 0;
    for (char c : s) {
        if (c == '[') ++depth;
        // The depth never goes below zero, so a stray closing bracket cannot upset the treatment
        // of later ones. Blanks outside brackets are kept.
        if (c == ']' && depth > 0) --depth;
        if (depth > 0 && (c == ' ' || c == '\t')) continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The offsets where each component of a path starts ('.' outside brackets ends one).
std::vector<std::size_t> component_starts(const std::string& path) {
    // The offsets rise and refer to the path as written, not to its normalised form, which may be
    // shorter. For "A.M[1].B" they are 0, 2 and 7.
    std::vector<std::size_t> starts{0};
    int depth = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '[') ++depth;
        if (path[i] == ']' && depth > 0) --depth;
        if (path[i] == '.' && depth == 0) starts.push_back(i + 1);
    }
    return starts;
}

std::string where_of(const std::string& source) {
    return "variable description " + source;
}

}  // namespace

const IecTypeInfo& type_info(IecType type) {
    for (const IecTypeInfo& t : kTypes) {
        if (t.type == type) return t;
    }
    throw RuntimeFailure("unknown IEC type");
}

// Ignores case and accepts the long spellings of TOD and DT. Null means that the name is not
// elementary, which parse does not treat as an error by itself.
const IecTypeInfo* find_type(std::string_view name) {
    std::string u = normalise(name);
    if (u == "TIME_OF_DAY") u = "TOD";
    if (u == "DATE_AND_TIME") u = "DT";
    for (const IecTypeInfo& t : kTypes) {
        if (u == t.name) return &t;
    }
    return nullptr;
}

const IecTypeInfo* find_type_code(int type_code) {
    // Codes 0 to 59 fold onto the table's twenty, so 3, 23 and 43 all give INT. The range test
    // comes first because a negative remainder would match nothing and larger codes would fold as
    // well.
    if (type_code < 0 || type_code >= 60) return nullptr;
    for (const IecTypeInfo& t : kTypes) {
        if (t.type_code == type_code % 20) return &t;
    }
    return nullptr;
}

// The default covers the bit strings BYTE to LWORD as well as the integers, so parse lets them
// have a range or enumeration values. A new type that is not an integer needs its own case here.
bool is_integer(IecType type) {
    switch (type) {
        case IecType::BOOL:
        case IecType::TIME:
        case IecType::STRING:
        case IecType::REAL:
        case IecType::LREAL:
        case IecType::DATE:
        case IecType::TOD:
        case IecType::DT:
            return false;
        default:
            return true;
    }
}

bool is_real(IecType type) {
    return type == IecType::REAL || type == IecType::LREAL;
}

bool is_time_like(IecType type) {
    return type == IecType::TIME || type == IecType::DATE || type == IecType::TOD ||
           type == IecType::DT;
}

// Splits at commas outside brackets and trims each name: "a, m[1,2], ,b" gives "a", "m[1,2]" and
// "b". Case is left as typed.
std::vector<std::string> split_names(std::string_view list) {
    std::vector<std::string> names;
    std::string current;
    int depth = 0;
    // A piece of nothing but blanks is dropped, so doubled or trailing commas do no harm.
    auto flush = [&] {
        const auto first = current.find_first_not_of(" \t");
        if (first != std::string::npos) {
            const auto last = current.find_last_not_of(" \t");
            names.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    for (char c : list) {
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            flush();
            continue;
        }
        current += c;
    }
    // The last name has no comma after it to end it.
    flush();
    return names;
}

// Each variable's position in the vector becomes its index in the tables, so the order must not
// change afterwards.
Catalog::Catalog(std::vector<Variable> variables) : variables_(std::move(variables)) {
    std::vector<std::vector<std::size_t>> starts(variables_.size());
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        const Variable& v = variables_[i];
        const int index = static_cast<int>(i);
        paths_.emplace(normalise(v.path), index);
        starts[i] = component_starts(v.path);
        // Offset 0 is among the starts, so the full path is entered as a suffix too. "PLC.M1.EN"
        // is filed under itself, "M1.EN" and "EN".
        for (std::size_t s : starts[i]) {
            std::vector<int>& named = suffixes_[normalise(std::string_view(v.path).substr(s))];
            // Variables are visited in rising order, so comparing with the last index is enough to
            // keep an index from being listed twice.
            if (named.empty() || named.back() != index) named.push_back(index);
        }
    }
    // A separate pass, because matches gives the right count only once the suffixes of all
    // variables are in. With "PLC.M1.EN" and "PLC.M2.EN", "EN" matches two, so the first is shown
    // as "M1.EN".
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        Variable& v = variables_[i];
        // The full path stays as the name when no suffix matches exactly one variable. The loop
        // runs backwards because the last start gives the shortest suffix.
        v.name = v.path;
        // Grow the suffix one component at a time until it names this variable alone.
        for (auto s = starts[i].rbegin(); s != starts[i].rend(); ++s) {
            const std::string suffix = v.path.substr(*s);
            if (matches(suffix).size() == 1) {
                v.name = suffix;
                break;
            }
        }
    }
}

Catalog Catalog::load(const std::filesystem::path& description) {
    // Binary mode hands the parser the file's bytes unchanged on every platform.
    std::ifstream in(description, std::ios::binary);
    if (!in) throw RuntimeFailure("cannot read " + where_of(description.string()));
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), description.string());
}

// Builds a catalog or throws RuntimeFailure with the source in its text; no partly read catalog
// gets out. Keys read with at are required, and a missing one ends in the "is malformed" error
// below; keys read with value have a default, but a value of the wrong kind still throws.
Catalog Catalog::parse(std::string_view text, const std::string& source) {
    const std::string where = where_of(source);
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeFailure(where + " is not valid JSON: " + e.what());
    }
    std::vector<Variable> variables;
    int format = 1;
    std::string program;
    try {
        format = doc.value("format", 1);
        // Thrown inside the try block, yet not reworded: the handler below catches only the JSON
        // library's exceptions.
        if (format != 1 && format != 2) {
            throw RuntimeFailure(where + " has format " + std::to_string(format) +
                                 ", which this service does not read (1 or 2)");
        }
        program = doc.value("program", std::string());
        const std::string common_instance = doc.value("instance", std::string());
        for (const auto& entry : doc.at("variables")) {
            Variable v;
            v.index = entry.at("index").get<int>();
            v.path = entry.at("path").get<std::string>();
            v.type_name = entry.at("type").get<std::string>();
            v.type_code = entry.at("type_code").get<int>();
            v.size = entry.at("size").get<std::size_t>();
            v.offset = entry.value("offset", std::size_t{0});
            // An entry's own instance wins over the one given for the whole document.
            v.instance = entry.value("instance", common_instance);
            v.retain = entry.value("retain", false);
            v.location = entry.value("location", std::string());
            v.declared_type = entry.value("declared_type", std::string());
            // The type is looked up in two ways, by code and by name, so that the two can be
            // checked against each other.
            const IecTypeInfo* by_code = find_type_code(v.type_code);
            const IecTypeInfo* info = find_type(v.type_name);
            // A named type ("COLOR") in "type" stands for the elementary type of its code.
            if (!info && by_code) {
                // The name is saved before type_name is overwritten below. Type "COLOR" with code
                // 3 ends up as declared type "COLOR" and type name "INT".
                if (v.declared_type.empty()) v.declared_type = v.type_name;
                info = by_code;
            }
            if (!info) {
                throw RuntimeFailure(where + ": " + v.path + " has type " + v.type_name +
                                     ", which the service cannot handle");
            }
            // Also catches a known name whose code is out of range. "INT" with code 4 is refused
            // because 4 is DINT; with code 23 it passes.
            if (!by_code || by_code->type != info->type) {
                throw RuntimeFailure(where + ": " + v.path + " is " + v.type_name +
                                     " but has type code " + std::to_string(v.type_code));
            }
            if (info->size != v.size) {
                throw RuntimeFailure(where + ": " + v.path + " is " + v.type_name + " of " +
                                     std::to_string(v.size) + " bytes, expected " +
                                     std::to_string(info->size));
            }
            // The index has to equal the entry's position, starting at 0, because at and the
            // lookup tables use it as a position in the vector. Gaps, duplicates and reordering
            // all fail here.
            if (v.index != static_cast<int>(variables.size())) {
                throw RuntimeFailure(where + ": index " + std::to_string(v.index) + " of " +
                                     v.path + " is out of order");
            }
            v.type = info->type;
            // Stores the table's spelling, so "time_of_day" becomes "TOD". A declared type that
            // says no more than this is then cleared, which leaves the field for names that add
            // something.
            v.type_name = info->name;
            if (v.declared_type == v.type_name) v.declared_type.clear();
            if (entry.contains("enum_values")) {
                for (const auto& e : entry.at("enum_values")) {
                    v.enum_values.push_back(
                        {e.at("name").get<std::string>(), e.at("value").get<int64_t>()});
                }
                // A key that is present but holds an empty list is refused too; a variable without
                // an enumeration has to leave it out.
                if (!is_integer(v.type) || v.enum_values.empty()) {
                    throw RuntimeFailure(where + ": " + v.path +
                                         " lists enumeration values but is " + v.type_name);
                }
            }
            if (entry.contains("range")) {
                const auto& r = entry.at("range");
                v.range = {r.at(0).get<int64_t>(), r.at(1).get<int64_t>()};
                // Both bounds are read first, so a list with fewer than two fails there as
                // malformed, and the size test catches longer ones. Equal bounds are allowed.
                if (!is_integer(v.type) || r.size() != 2 || v.range->first > v.range->second) {
                    throw RuntimeFailure(where + ": " + v.path + " has a bad range " + r.dump());
                }
            }
            if (v.type == IecType::STRING && !entry.contains("max_length")) {
                // STRING(20) says its length in its name, should max_length be left out.
                unsigned n = 0;
                char close = 0;
                // Two conversions are needed, the number and the character after it, so
                // "STRING(20" without its bracket does not count. When the text does not fit,
                // max_length keeps its initial value and no error is raised.
                if (std::sscanf(v.declared_type.c_str(), "STRING(%u%c", &n, &close) == 2 &&
                    close == ')' && n <= kStringCapacity) {
                    v.max_length = n;
                }
            }
            // An explicit length takes precedence over one in the declared type, and stating it
            // for another type is an error, not ignored.
            if (entry.contains("max_length")) {
                v.max_length = entry.at("max_length").get<std::size_t>();
                if (v.type != IecType::STRING || v.max_length > kStringCapacity) {
                    throw RuntimeFailure(where + ": " + v.path + " has max_length " +
                                         std::to_string(v.max_length) + " (a STRING, at most " +
                                         std::to_string(kStringCapacity) + ")");
                }
            }
            variables.push_back(std::move(v));
        }
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeFailure(where + " is malformed: " + e.what());
    }
    // A catalog from here therefore has at least one variable, which the "0.." range in the
    // message of at depends on.
    if (variables.empty()) throw RuntimeFailure(where + " lists no variables");
    Catalog catalog(std::move(variables));
    // Set after construction, since the constructor takes only the variables.
    catalog.format_ = format;
    catalog.program_ = std::move(program);
    return catalog;
}

const Variable& Catalog::at(int index) const {
    // The sign is tested before the cast, which would turn -1 into a huge position.
    if (index < 0 || static_cast<std::size_t>(index) >= variables_.size()) {
        throw BadInput("no variable with index " + std::to_string(index) + " (0.." +
                       std::to_string(variables_.size() - 1) + ")");
    }
    return variables_[static_cast<std::size_t>(index)];
}

// Returns indexes, not variables, and leaves it to the caller to judge none or several. The name
// is normalised in the same way as the keys, so case and blanks inside brackets do not matter.
std::vector<int> Catalog::matches(std::string_view name) const {
    const std::string u = normalise(name);
    if (u.empty()) return {};
    // A full path wins over suffixes of longer paths.
    if (const auto p = paths_.find(u); p != paths_.end()) return {p->second};
    const auto s = suffixes_.find(u);
    return s == suffixes_.end() ? std::vector<int>{} : s->second;
}

// Insists on exactly one match and throws BadInput otherwise. The reference points into this
// catalog and is valid only as long as the catalog is.
const Variable& Catalog::resolve(std::string_view name) const {
    const std::vector<int> found = matches(name);
    if (found.empty()) throw BadInput("unknown variable " + std::string(name));
    if (found.size() > 1) {
        // A name such as "EN" may match thousands of block members: list the first few.
        constexpr std::size_t kListed = 10;
        std::string list;
        for (std::size_t i = 0; i < found.size() && i < kListed; ++i) {
            list += (list.empty() ? "" : ", ") + at(found[i]).path;
        }
        // With 25 matches, ten paths are listed, followed by "and 15 more".
        if (found.size() > kListed) {
            list += " and " + std::to_string(found.size() - kListed) + " more";
        }
        throw BadInput(std::string(name) + " is ambiguous: " + list);
    }
    return at(found.front());
}

}  // namespace tavorin
