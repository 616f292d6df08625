// host/modbus/process_image.h
// What the Modbus server reads and writes: the values of the latest cycle, and the cells of
// the program's variables. The server's connection threads call both members at any time, at
// once; an implementation is safe for that.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace tavorin {

// The values of one cycle: a decoded sample, which holds only the variables traced in it
// (find() is null for the others).
using CycleValues = DecodedSample;

enum class WriteResult {
    stored,  // the value is in the cell: the next cycle reads it
    forced,  // the variable is forced: the cell keeps its forced value
};

class ProcessImage {
  public:
    virtual ~ProcessImage() = default;
    // The latest cycle's values; null before the first sample and when the latest is no longer
    // current. Never blocks for long.
    virtual std::shared_ptr<const CycleValues> latest() const = 0;
    // Whether the variable is forced now (a write to it would not change it).
    virtual bool forced(const Variable& v) const = 0;
    // Stores an already checked value into the variable's cell, unless the variable is forced.
    // Throws RuntimeFailure when the cell cannot be written.
    virtual WriteResult write(const Variable& v, const Value& value) = 0;
};

}  // namespace tavorin
