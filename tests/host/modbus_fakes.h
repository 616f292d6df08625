// A process image that keeps values in memory, for Modbus tests that run without the module.
#pragma once
#include <map>
#include <mutex>
#include <set>

#include "host/modbus/map_file.h"
#include "host/modbus/process_image.h"
#include "host/module/catalog.h"

namespace tavorin::test {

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
    FakeImage() : values_(std::make_shared<CycleValues>(modbus_catalog().variables().size())) {}

    void set(const std::string& name, Value value) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<CycleValues>(*values_);
        (*next)[static_cast<std::size_t>(modbus_catalog().resolve(name).index)] = std::move(value);
        values_ = next;
    }
    std::optional<Value> get(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return (*values_)[static_cast<std::size_t>(modbus_catalog().resolve(name).index)];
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

    std::shared_ptr<const CycleValues> latest() const override {
        std::lock_guard lock(mutex_);
        return values_;
    }
    bool forced(const Variable& v) const override {
        std::lock_guard lock(mutex_);
        return forced_.count(v.index) != 0;
    }
    WriteResult write(const Variable& v, const Value& value) override {
        std::lock_guard lock(mutex_);
        if (forced_.count(v.index) != 0) return WriteResult::forced;
        ++writes_;
        auto next = std::make_shared<CycleValues>(
            values_ ? *values_ : CycleValues(modbus_catalog().variables().size()));
        (*next)[static_cast<std::size_t>(v.index)] = value;
        values_ = next;
        return WriteResult::stored;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<CycleValues> values_;
    std::set<int> forced_;
    int writes_ = 0;
};

}  // namespace tavorin::test
