/*
 * Reads a Modbus map from JSON, resolves its variables in the catalog and writes a map back as
 * JSON. load_map_file passes a file's text to parse_map, which parses the document while noting
 * the line each entry opens on, then has add_entry check and add the entries one by one. The
 * helpers throw BadInput with only the fault itself; parse_map catches it and puts the source and
 * the line or entry number in front.
 */
#include "host/modbus/map_file.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/errors.h"
#include "host/util/json_text.h"

namespace tavorin {

namespace {

using nlohmann::json;

// Reads the text for the JSON parser and remembers how far it has read, so that a callback
// that fires when an object opens learns the object's line. The parser takes one character at
// a time and does not read ahead past a '{'.
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies share the pointer read_up_to, so a read through whichever copy the parser holds moves
    // the same mark.
    TrackingIterator(const char* at, const char** read_up_to) : at_(at), read_up_to_(read_up_to) {}
    reference operator*() const {
        if (at_ + 1 > *read_up_to_) *read_up_to_ = at_ + 1;
        return *at_;
    }
    TrackingIterator& operator++() {
        ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++at_;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    const char** read_up_to_;
};

int line_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

ModbusTable parse_table(const json& value) {
    // A value that is not a string is kept as its JSON text, so the error can show it: 3 is
    // reported as "unknown table 3".
    const std::string name = value.is_string() ? value.get<std::string>() : value.dump();
    for (ModbusTable t : {ModbusTable::coils, ModbusTable::discrete_inputs,
                          ModbusTable::holding_registers, ModbusTable::input_registers}) {
        if (name == table_key(t)) return t;
    }
    throw BadInput("unknown table " + name +
                   " (coils, discrete_inputs, holding_registers or input_registers)");
}

uint32_t parse_number(const json& value, const char* key, uint32_t max) {
    // 5.0 is a float and is refused although its value would fit. An integer too large for int64_t
    // turns negative in the conversion and fails the test for < 0.
    if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
        value.get<int64_t>() > static_cast<int64_t>(max)) {
        throw BadInput(std::string(key) + " must be an integer 0.." + std::to_string(max) +
                       ", not " + value.dump());
    }
    return static_cast<uint32_t>(value.get<int64_t>());
}

void add_entry(ModbusMap& map, const json& entry, int line, const Catalog& catalog) {
    if (!entry.is_object()) throw BadInput("an entry must be an object, not " + entry.dump());
    // A misspelt optional key, such as "acces", is reported here instead of leaving the entry
    // read-only unnoticed.
    for (const auto& [key, _] : entry.items()) {
        if (key != "table" && key != "address" && key != "variable" && key != "access" &&
            key != "registers") {
            throw BadInput("unknown key \"" + key +
                           "\" (table, address, variable, access, registers)");
        }
    }
    // Has to come before the lookups below: entry is const, and operator[] on a const json
    // requires the key to exist.
    for (const char* key : {"table", "address", "variable"}) {
        if (!entry.contains(key)) throw BadInput(std::string("the entry has no ") + key);
    }
    const ModbusTable table = parse_table(entry["table"]);
    const uint32_t address = parse_number(entry["address"], "address", 65535);
    if (!entry["variable"].is_string()) {
        throw BadInput("variable must be a name, not " + entry["variable"].dump());
    }
    const Variable& variable = catalog.resolve(entry["variable"].get<std::string>());
    bool writable = false;
    if (entry.contains("access")) {
        const json& access = entry["access"];
        if (access == "read_write") {
            writable = true;
        } else if (access != "read") {
            throw BadInput("access must be \"read\" or \"read_write\", not " + access.dump());
        }
    }
    // 0 stands for no registers key, which is why an explicit 0 is refused below.
    unsigned width = 0;
    if (entry.contains("registers")) {
        width = parse_number(entry["registers"], "registers", 4);
        if (width == 0) throw BadInput("registers must be at least 1");
    }
    map.add(table, address, variable, writable, width, line);
}

}  // namespace

ModbusMap parse_map(std::string_view text, const std::string& source, const Catalog& catalog) {
    const std::string where = "Modbus map " + source;
    const char* read_up_to = text.data();
    std::vector<int> entry_lines;  // of every object that opens inside the entry list, in order
    json doc;
    try {
        auto note_lines = [&](int depth, json::parse_event_t event, json&) {
            // The document object opens at depth 0, the list at 1 and its entries at 2. The mark
            // then sits just past the '{', so the newlines before it give the entry's line.
            if (event == json::parse_event_t::object_start && depth == 2) {
                entry_lines.push_back(
                    line_at(text, static_cast<std::size_t>(read_up_to - text.data())));
            }
            return true;
        };
        doc = json::parse(TrackingIterator(text.data(), &read_up_to),
                          TrackingIterator(text.data() + text.size(), &read_up_to), note_lines);
    } catch (const json::parse_error& e) {
        throw BadInput(where + ", line " + std::to_string(line_at(text, e.byte)) +
                       ": not valid JSON: " + e.what());
    }
    if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_array()) {
        throw BadInput(where + ": expected an object with a list \"entries\"");
    }
    // The line numbers depend on this check too: objects in a list under another key would also
    // open at depth 2 and shift the pairing below.
    for (const auto& [key, _] : doc.items()) {
        if (key != "entries") throw BadInput(where + ": unknown key \"" + key + "\" (entries)");
    }
    ModbusMap map;
    const json& entries = doc["entries"];
    // Objects nested inside an entry do not open at depth 2, so lines and entries pair up for
    // every entry that is an object; a non-object entry has no line of its own.
    std::size_t next_line = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int line =
            entries[i].is_object() && next_line < entry_lines.size() ? entry_lines[next_line++] : 0;
        try {
            add_entry(map, entries[i], line, catalog);
        } catch (const BadInput& e) {
            const std::string place =
                line > 0 ? ", line " + std::to_string(line) : ", entry " + std::to_string(i + 1);
            throw BadInput(where + place + ": " + e.what());
        }
    }
    return map;
}

ModbusMap load_map_file(const std::filesystem::path& file, const Catalog& catalog) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw BadInput("cannot read Modbus map " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    // The temporary string lives until parse_map returns, so the string_view made from it stays
    // valid throughout the parse.
    return parse_map(text.str(), file.string(), catalog);
}

// Puts each entry on a line of its own, with a comma after all but the last. An empty map still
// gives a valid document with an empty list.
std::string map_to_json(const ModbusMap& map) {
    std::string out = "{\"entries\": [\n";
    const auto& entries = map.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MapEntry& e = entries[i];
        // ordered_json keeps the keys in the order given here, where plain json would sort them by
        // name.
        nlohmann::ordered_json line = {
            {"table", table_key(e.table)}, {"address", e.address}, {"variable", e.variable.name}};
        if (is_writable_table(e.table)) line["access"] = e.writable ? "read_write" : "read";
        if (e.width > 1) line["registers"] = e.width;
        out += "  " + json_line(line) + (i + 1 < entries.size() ? ",\n" : "\n");
    }
    out += "]}\n";
    return out;
}

}  // namespace tavorin
