// host/modbus/modbus_map.h
// Which Modbus cells stand for which program variables. Built once before the PLC starts,
// immutable afterwards: any thread may read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/module/catalog.h"

namespace tavorin {

enum class ModbusTable { coils, discrete_inputs, holding_registers, input_registers };

const char* table_key(ModbusTable table);   // "holding_registers", as a map file names it
const char* cell_noun(ModbusTable table);   // "holding register", for messages
bool is_bit_table(ModbusTable table);       // coils and discrete inputs
bool is_writable_table(ModbusTable table);  // coils and holding registers

struct MapEntry {
    ModbusTable table;
    uint16_t address;  // first cell
    uint16_t width;    // cells taken: 1, or the registers of a wider value
    Variable variable;
    bool writable;
    int line = 0;  // where a map file gives it; 0 in the built-in map

    uint32_t end() const { return uint32_t{address} + width; }  // one past the last cell
};

class ModbusMap {
  public:
    // The map the program's located variables give (is_located()):
    //   %QX b.i  coil 8b+i            %IX b.i  discrete input 8b+i
    //   %QW n    holding register n   %IW n    input register n
    //   %QD n    holding registers 2n, 2n+1    %ID n  input registers 2n, 2n+1
    //   %QL n    holding registers 4n..4n+3    %IL n  input registers 4n..4n+3
    //   %M: the same as %Q from holding register 1024 (%MW0 is 1024, %MD0 1024..1025) and
    //   from coil 8192 (%MX0.0 is 8192, 1024 x 8).
    // %Q and %M are read and written; %I are the program's inputs and only read. Byte-located
    // variables (%QB, %IB, %MB) share their word with a neighbour and are not served. Throws
    // BadInput naming the variable and its location when a location cannot be read, runs past
    // address 65535, does not fit the variable's type, or overlaps another.
    static ModbusMap from_locations(const Catalog& catalog);
    // Whether any variable of the catalogue is located (AT %I, %Q, %M).
    static bool is_located(const Catalog& catalog);

    // Adds one entry; `width` 0 takes the width the variable's type needs. Throws BadInput
    // with the reason if the table cannot hold the
    // variable's type, the entry runs past the last address, claims write access in a
    // read-only table, or overlaps an entry already there.
    void add(ModbusTable table, uint32_t address, const Variable& variable, bool writable,
             unsigned width = 0, int line = 0);

    const std::vector<MapEntry>& entries() const { return entries_; }  // in the order added
    // The entry that covers `address` in `table`, or null.
    const MapEntry* find(ModbusTable table, uint16_t address) const;
    // One past the highest mapped address of a table (0 when the table is empty).
    uint32_t extent(ModbusTable table) const;
    // The catalog indices of every mapped variable, each once, ascending.
    std::vector<int> variable_indices() const;
    // The map as a table for people: table, addresses, variable, type, access, encoding.
    std::string describe() const;

  private:
    std::vector<MapEntry> entries_;
    std::vector<std::size_t> by_address_[4];  // indices into entries_, sorted by address
};

}  // namespace tavorin
