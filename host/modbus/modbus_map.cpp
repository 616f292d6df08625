#include "host/modbus/modbus_map.h"

#include <algorithm>
#include <cstdio>

#include "host/errors.h"
#include "host/modbus/register_codec.h"

namespace tavorin {

namespace {

std::size_t slot(ModbusTable t) {
    return static_cast<std::size_t>(t);
}

std::string cells(const MapEntry& e) {
    std::string text = std::to_string(e.address);
    if (e.width > 1) text += ".." + std::to_string(e.end() - 1);
    return text;
}

}  // namespace

const char* table_key(ModbusTable table) {
    switch (table) {
        case ModbusTable::coils:
            return "coils";
        case ModbusTable::discrete_inputs:
            return "discrete_inputs";
        case ModbusTable::holding_registers:
            return "holding_registers";
        case ModbusTable::input_registers:
            return "input_registers";
    }
    return "?";
}

const char* cell_noun(ModbusTable table) {
    switch (table) {
        case ModbusTable::coils:
            return "coil";
        case ModbusTable::discrete_inputs:
            return "discrete input";
        case ModbusTable::holding_registers:
            return "holding register";
        case ModbusTable::input_registers:
            return "input register";
    }
    return "?";
}

bool is_bit_table(ModbusTable table) {
    return table == ModbusTable::coils || table == ModbusTable::discrete_inputs;
}

bool is_writable_table(ModbusTable table) {
    return table == ModbusTable::coils || table == ModbusTable::holding_registers;
}

ModbusMap ModbusMap::built_in(const Catalog& catalog) {
    ModbusMap map;
    const char* bits[] = {"OUT_A", "OUT_B", "OUT_C", "FLAG_D"};
    const char* levels[] = {"LEVEL_IN", "SPARE_1", "SPARE_2", "SPARE_3"};
    const char* times[] = {"TOF2.ET", "TOF1.ET", "TOF0.ET"};
    uint32_t a = 0;
    for (const char* name : bits)
        map.add(ModbusTable::discrete_inputs, a++, catalog.resolve(name), false);
    a = 0;
    for (const char* name : levels)
        map.add(ModbusTable::holding_registers, a++, catalog.resolve(name), true);
    a = 0;
    for (const char* name : times) {
        map.add(ModbusTable::input_registers, a, catalog.resolve(name), false);
        a += 2;
    }
    return map;
}

void ModbusMap::add(ModbusTable table, uint32_t address, const Variable& variable, bool writable,
                    unsigned width, int line) {
    const std::string what = variable.name.empty() ? variable.path : variable.name;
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
        if (entry.address < other.end() && other.address < entry.end()) {
            const uint32_t first = std::max(entry.address, other.address);
            throw BadInput(std::string(cell_noun(table)) + " " + std::to_string(first) + " of " +
                           what + " is already mapped to " + other.variable.name +
                           (other.line > 0 ? " (line " + std::to_string(other.line) + ")" : ""));
        }
    }
    entries_.push_back(std::move(entry));
    auto& order = by_address_[slot(table)];
    order.push_back(entries_.size() - 1);
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return entries_[x].address < entries_[y].address;
    });
}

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
    return order.empty() ? 0 : entries_[order.back()].end();
}

std::vector<int> ModbusMap::variable_indices() const {
    std::vector<int> out;
    for (const MapEntry& e : entries_) out.push_back(e.variable.index);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string ModbusMap::describe() const {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%-18s %-9s %-24s %-6s %-11s %s\n", "table", "address",
                  "variable", "type", "access", "encoding");
    out += line;
    for (ModbusTable t : {ModbusTable::coils, ModbusTable::discrete_inputs,
                          ModbusTable::holding_registers, ModbusTable::input_registers}) {
        for (std::size_t i : by_address_[slot(t)]) {
            const MapEntry& e = entries_[i];
            const std::string encoding =
                is_bit_table(t) ? "bit" : register_encoding(e.variable.type);
            std::snprintf(line, sizeof line, "%-18s %-9s %-24s %-6s %-11s %s\n", cell_noun(t),
                          cells(e).c_str(), e.variable.name.c_str(), e.variable.type_name.c_str(),
                          e.writable ? "read/write" : "read", encoding.c_str());
            out += line;
        }
    }
    return out;
}

}  // namespace tavorin
