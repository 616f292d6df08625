// A process image that keeps values in memory, for Modbus tests that run without the module.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "host/modbus/map_file.h"
#include "host/modbus/process_image.h"
#include "host/module/catalog.h"

namespace tavorin::test {

// Holds a process image in memory for Modbus tests: a map from variable index to value, with one
// mutex guarding the values, the forced indices and the write count. Tests set, force and read
// back variables by name, which the shared catalog resolves, while the overridden calls take the
// variable itself, so both sides meet at the same index. Clearing drops the map as a whole, and
// the next set or write brings it back.
inline const Catalog& modbus_catalog() {
    static const Catalog c = Catalog::load(TAVORIN_DESCRIPTION);
    return c;
}

// The built-in program's map, as it travels with the program (application/lumorak.modbus.json).
inline ModbusMap lumorak_map() {
    return load_map_file(TAVORIN_MODBUS_MAP, modbus_catalog());
}

class FakeImage : public ProcessImage {
  public:
    // Starts with a map that is present but empty, so latest() gives an empty sample here; it
    // gives null only after clear().
    FakeImage() : values_(std::map<int, Value>{}) {}

    void set(const std::string& name, Value value) {
        std::lock_guard lock(mutex_);
        if (!values_) values_.emplace();
        (*values_)[modbus_catalog().resolve(name).index] = std::move(value);
    }
    std::optional<Value> get(const std::string& name) const {
        std::lock_guard lock(mutex_);
        if (!values_) return std::nullopt;
        const auto it = values_->find(modbus_catalog().resolve(name).index);
        return it == values_->end() ? std::nullopt : std::optional<Value>(it->second);
    }
    void force(const std::string& name) {
        std::lock_guard lock(mutex_);
        forced_.insert(modbus_catalog().resolve(name).index);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        values_.reset();
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    // A sample of the values set so far: only they are traced in it.
    std::shared_ptr<const CycleValues> latest() const override {
        std::lock_guard lock(mutex_);
        if (!values_) return nullptr;
        return std::make_shared<const CycleValues>(
            DecodedSample::of(1, 1, {values_->begin(), values_->end()}));
    }
    bool forced(const Variable& v) const override {
        std::lock_guard lock(mutex_);
        return forced_.count(v.index) != 0;
    }
    WriteResult write(const Variable& v, const Value& value) override {
        std::lock_guard lock(mutex_);
        // The force check comes before the count and the store, so a refused write leaves writes()
        // as it was. set() skips this check and is not counted.
        if (forced_.count(v.index) != 0) return WriteResult::forced;
        ++writes_;
        if (!values_) values_.emplace();
        (*values_)[v.index] = value;
        return WriteResult::stored;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::map<int, Value>> values_;
    std::set<int> forced_;
    int writes_ = 0;
};

}  // namespace tavorin::test
