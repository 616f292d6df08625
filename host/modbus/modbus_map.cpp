/*
 * Builds and queries the table that ties Modbus cells to program variables. from_locations walks
 * the catalogue, turns each location into a table, address and width, and hands them to add, which
 * checks type, width, range, access and overlap. add keeps entries_ in the order added and, for
 * each table, a list of indices sorted by address. find and extent depend on both that sorting and
 * the absence of overlaps, while describe uses the lists to print in address order.
 */
#include "host/modbus/modbus_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "host/errors.h"
#include "host/modbus/register_codec.h"

namespace tavorin {

namespace {

// The enum value is the index into by_address_, so the tables must stay numbered 0 to 3.
std::size_t slot(ModbusTable t) {
    return static_cast<std::size_t>(t);
}

// end() is one past the last cell, so address 4 with width 2 reads 4..5, while a single cell is a
// bare number.
std::string cells(const MapEntry& e) {
    std::string text = std::to_string(e.address);
    if (e.width > 1) text += ".." + std::to_string(e.end() - 1);
    return text;
}

// Offsets that move %M clear of the low %Q addresses in the same tables. The ranges are not
// reserved: %QW1024 lands on the register of %MW0, and %QX1024.0 on the coil of %MX0.0, which add
// then rejects as an overlap.
constexpr uint64_t kMemoryRegisterBase = 1024;
constexpr uint64_t kMemoryCoilBase = 1024 * 8;

// A directly represented variable: %<area><size><index>[.<bit>], area I, Q or M, size X, B, W,
// D or L (none: X). A bit address is byte.bit with the bit 0..7.
struct Location {
    char area;
    char size;
    uint64_t index;
    uint64_t bit;
};

// Consumes the leading digits of s and leaves the rest to the caller. At most nine digits are
// accepted, so the value stays below 10^9 and the later multiplication by 8 cannot overflow 64
// bits. On failure s is unchanged, but out has been overwritten.
bool parse_number(std::string_view& s, uint64_t& out) {
    std::size_t n = 0;
    out = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 9) {
        out = out * 10 + static_cast<uint64_t>(s[n] - '0');
        ++n;
    }
    // Fails when there is no digit, or when the loop stopped at nine digits with another one
    // following; leading zeros count too.
    if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return false;
    s.remove_prefix(n);
    return true;
}

std::optional<Location> parse_location(std::string_view s) {
    auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    // Three characters guarantee that one is left after the area letter, which s.front() below
    // needs.
    if (s.size() < 3 || s[0] != '%') return std::nullopt;
    Location at{upper(s[1]), 'X', 0, 0};
    if (at.area != 'I' && at.area != 'Q' && at.area != 'M') return std::nullopt;
    s.remove_prefix(2);
    const char size = upper(s.front());
    if (size == 'X' || size == 'B' || size == 'W' || size == 'D' || size == 'L') {
        at.size = size;
        s.remove_prefix(1);
    }
    if (!parse_number(s, at.index)) return std::nullopt;
    if (at.size == 'X') {
        if (s.empty() || s.front() != '.') return std::nullopt;
        s.remove_prefix(1);
        if (!parse_number(s, at.bit) || at.bit > 7) return std::nullopt;
    }
    if (!s.empty()) return std::nullopt;
    return at;
}

}  // namespace

namespace {

// By ModbusTable: as a map file names the table, and as a message names one of its cells.
struct TableNames {
    const char* key;
    const char* noun;
};
// The rows must keep the order of the ModbusTable enumerators, or keys and messages would name the
// wrong table.
constexpr TableNames kTableNames[] = {{"coils", "coil"},
                                      {"discrete_inputs", "discrete input"},
                                      {"holding_registers", "holding register"},
                                      {"input_registers", "input register"}};

}  // namespace

const char* table_key(ModbusTable table) {
    return kTableNames[static_cast<int>(table)].key;
}

const char* cell_noun(ModbusTable table) {
    return kTableNames[static_cast<int>(table)].noun;
}

bool is_bit_table(ModbusTable table) {
    return table == ModbusTable::coils || table == ModbusTable::discrete_inputs;
}

bool is_writable_table(ModbusTable table) {
    return table == ModbusTable::coils || table == ModbusTable::holding_registers;
}

bool ModbusMap::is_located(const Catalog& catalog) {
    for (const Variable& v : catalog.variables()) {
        if (!v.location.empty()) return true;
    }
    return false;
}

ModbusMap ModbusMap::from_locations(const Catalog& catalog) {
    ModbusMap map;
    for (const Variable& v : catalog.variables()) {
        if (v.location.empty()) continue;
        const std::string what = v.name + " AT " + v.location;
        const std::optional<Location> at = parse_location(v.location);
        if (!at) throw BadInput(what + ": not a location the Modbus map can read");
        // Tested after parsing, so a malformed byte location still throws while a well-formed one
        // is skipped.
        if (at->size == 'B') continue;
        const bool input = at->area == 'I';
        const uint32_t base_register = at->area == 'M' ? kMemoryRegisterBase : 0;
        ModbusTable table;
        uint64_t address;
        unsigned width;
        switch (at->size) {
            case 'X':
                table = input ? ModbusTable::discrete_inputs : ModbusTable::coils;
                // %QX2.3 is coil 2 x 8 + 3 = 19, and %MX2.3 is 8192 + 19 = 8211.
                address = (at->area == 'M' ? kMemoryCoilBase : 0) + at->index * 8 + at->bit;
                width = 1;
                break;
            case 'W':
                table = input ? ModbusTable::input_registers : ModbusTable::holding_registers;
                address = base_register + at->index;
                width = 1;
                break;
            case 'D':
                table = input ? ModbusTable::input_registers : ModbusTable::holding_registers;
                // The index counts double words: %MD3 is 1024 + 6, so registers 1030 and 1031, the
                // cells of %MW6 and %MW7.
                address = base_register + 2 * at->index;
                width = 2;
                break;
            default:  // 'L'
                table = input ? ModbusTable::input_registers : ModbusTable::holding_registers;
                address = base_register + 4 * at->index;
                width = 4;
        }
        // Tested in 64 bits before the cast below: %QX536870912.0 gives 2^32, which would become
        // coil 0 as a uint32_t.
        if (address + width > 65536) {
            throw BadInput(what + ": " + cell_noun(table) + " " + std::to_string(address) +
                           " runs past address 65535");
        }
        try {
            // For registers the width from the location is passed on, so that add refuses, say, a
            // %MW location on a variable that needs two registers.
            map.add(table, static_cast<uint32_t>(address), v, !input,
                    is_bit_table(table) ? 0 : width);
        } catch (const BadInput& e) {
            throw BadInput(what + ": " + e.what());
        }
    }
    return map;
}

// All checks come before the first change, so a BadInput leaves the map as it was.
void ModbusMap::add(ModbusTable table, uint32_t address, const Variable& variable, bool writable,
                    unsigned width, int line) {
    const std::string what = variable.name.empty() ? variable.path : variable.name;
    // 0 stands for a type the table cannot hold.
    const unsigned needed = is_bit_table(table) ? (variable.type == IecType::BOOL ? 1u : 0u)
                                                : register_width(variable.type);
    if (needed == 0) {
        throw BadInput(what + " is " + variable.type_name + ": a " + cell_noun(table) +
                       " cannot hold it" + (is_bit_table(table) ? " (only a BOOL)" : ""));
    }
    if (width != 0 && width != needed) {
        throw BadInput(what + " is " + variable.type_name + ": it takes " + std::to_string(needed) +
                       (needed == 1 ? " register" : " registers") + " (" +
                       register_encoding(variable.type) + "), not " + std::to_string(width));
    }
    // A two-register value at 65534 gives 65536 and fits; at 65535 it gives 65537 and is refused.
    if (address + needed > 65536) {
        throw BadInput(what + " at " + cell_noun(table) + " " + std::to_string(address) +
                       " runs past address 65535");
    }
    if (writable && !is_writable_table(table)) {
        throw BadInput(std::string(cell_noun(table)) + "s are read only: " + what +
                       " cannot be written there");
    }
    MapEntry entry{
        table, static_cast<uint16_t>(address), static_cast<uint16_t>(needed), variable, writable,
        line};
    for (std::size_t i : by_address_[slot(table)]) {
        const MapEntry& other = entries_[i];
        // Two half-open ranges overlap when each starts before the other ends. A new entry at 4..5
        // clashes with one at 5, reported as cell 5, but not with one at 6, since 6 < 6 is false.
        if (entry.address < other.end() && other.address < entry.end()) {
            const uint32_t first = std::max(entry.address, other.address);
            throw BadInput(std::string(cell_noun(table)) + " " + std::to_string(first) + " of " +
                           what + " is already mapped to " + other.variable.name +
                           (other.line > 0 ? " (line " + std::to_string(other.line) + ")" : ""));
        }
    }
    entries_.push_back(std::move(entry));
    auto& order = by_address_[slot(table)];
    // Indices stay valid when entries_ grows and reallocates; pointers would not.
    order.push_back(entries_.size() - 1);
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return entries_[x].address < entries_[y].address;
    });
}

// With entries at 0..1 and 4, address 1 finds the first, while address 3 also steps back to it but
// lies past its end and gives null. The pointer goes into entries_, so a later add may invalidate
// it.
const MapEntry* ModbusMap::find(ModbusTable table, uint16_t address) const {
    const auto& order = by_address_[slot(table)];
    // The last entry that starts at or before the address is the only one that can cover it.
    auto it = std::upper_bound(order.begin(), order.end(), address,
                               [&](uint16_t a, std::size_t i) { return a < entries_[i].address; });
    if (it == order.begin()) return nullptr;
    const MapEntry& e = entries_[*(it - 1)];
    return address < e.end() ? &e : nullptr;
}

uint32_t ModbusMap::extent(ModbusTable table) const {
    const auto& order = by_address_[slot(table)];
    // Without overlaps, the entry that starts last also ends last.
    return order.empty() ? 0 : entries_[order.back()].end();
}

std::vector<int> ModbusMap::variable_indices() const {
    std::vector<int> out;
    for (const MapEntry& e : entries_) out.push_back(e.variable.index);
    std::sort(out.begin(), out.end());
    // A variable may be mapped in several cells; unique drops only neighbouring duplicates, hence
    // the sort first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string ModbusMap::describe() const {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%-18s %-11s %-24s %-10s %-11s %-9s %s\n", "table", "address",
                  "variable", "type", "access", "location", "encoding");
    out += line;
    for (ModbusTable t : {ModbusTable::coils, ModbusTable::discrete_inputs,
                          ModbusTable::holding_registers, ModbusTable::input_registers}) {
        for (std::size_t i : by_address_[slot(t)]) {
            const MapEntry& e = entries_[i];
            const std::string encoding =
                is_bit_table(t) ? "bit" : register_encoding(e.variable.type);
            const std::string& location = e.variable.location;
            std::snprintf(line, sizeof line, "%-18s %-11s %-24s %-10s %-11s %-9s %s\n",
                          cell_noun(t), cells(e).c_str(), e.variable.name.c_str(),
                          e.variable.shown_type().c_str(), e.writable ? "read/write" : "read",
                          location.empty() ? "-" : location.c_str(), encoding.c_str());
            out += line;
        }
    }
    return out;
}

}  // namespace tavorin
