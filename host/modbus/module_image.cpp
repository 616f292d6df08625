/*
 * Ties catalogue variables to the cells of the loaded module: reads hand out the hub's latest
 * decoded sample, writes store straight into the cell. The constructor compares the module's table
 * with the catalogue index by index, and cell_of() relies on that when it looks up a descriptor by
 * v.index. attach() must come before latest(), forced() and write(), which use its pointers
 * without a null test; check_writable() needs only the module.
 */
#include "host/modbus/module_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/errors.h"
#include "host/modbus/write_origin.h"
#include "host/module/variable_flags.h"

namespace tavorin {

namespace {

// A table entry as the module lays it out: the cell pointer, then the 32-bit TypeCode.
uint32_t type_code_of(const void* desc) {
    uint32_t code;
    // The code follows the pointer directly, at byte 8 on a 64-bit platform.
    std::memcpy(&code, static_cast<const char*>(desc) + sizeof(void*), sizeof code);
    return code;
}

// The bytes go through a local T because the source buffer need not be aligned for T. The cell
// must be, since atomic_ref requires it; check_writable() establishes that before write() gets
// here.
template <typename T>
void store_as(void* where, const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    std::atomic_ref<T>(*static_cast<T*>(where)).store(value, std::memory_order_relaxed);
}

bool aligned(const void* p, std::size_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

}  // namespace

ModuleImage::ModuleImage(const Module& module, const Catalog& catalog) : module_(module) {
    descriptors_ = module.variable_descriptors();
    const auto& vars = catalog.variables();
    // Compared first, so that descriptors_[i] stays in range in the loop below.
    if (descriptors_.size() != vars.size()) {
        throw RuntimeFailure("the module's variable table has " +
                             std::to_string(descriptors_.size()) + " entries, its description " +
                             std::to_string(vars.size()));
    }
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (type_code_of(descriptors_[i]) != static_cast<uint32_t>(vars[i].type_code)) {
            throw RuntimeFailure("the module's variable " + std::to_string(i) + " has type code " +
                                 std::to_string(type_code_of(descriptors_[i])) +
                                 ", its description says " + vars[i].path + " is " +
                                 std::to_string(vars[i].type_code));
        }
    }
}

void ModuleImage::attach(DebugSession& session, const SampleHub& hub, Audit* audit) {
    session_ = &session;
    hub_ = &hub;
    audit_ = audit;
}

// Asks the module on each call instead of caching, as the force flag can change between calls. An
// index outside the table throws from at() rather than reading past its end.
void* ModuleImage::cell_of(const Variable& v, bool& forced_now) const {
    void* real = nullptr;
    char flags = 0;
    module_.debug().UnpackVar(descriptors_.at(static_cast<std::size_t>(v.index)), &real, &flags);
    if (real == nullptr) throw RuntimeFailure(v.path + " has no value cell");
    forced_now = (static_cast<uint8_t>(flags) & kFlagForced) != 0;
    return real;
}

void ModuleImage::check_writable(const Variable& v) const {
    bool forced_now = false;
    void* cell = cell_of(v, forced_now);
    // A time-like value is stored as two 32-bit halves, so 4-byte alignment is enough for its 8
    // bytes. At address 0x1004 a TIME passes, while another 8-byte type fails because 0x1004 % 8
    // is 4. The size test below comes before aligned(), so a size of 0 never reaches the modulo.
    const std::size_t alignment = is_time_like(v.type) ? 4 : v.size;
    if (v.type == IecType::STRING || (v.size != 1 && v.size != 2 && v.size != 4 && v.size != 8) ||
        !aligned(cell, alignment)) {
        throw RuntimeFailure(v.path + " (" + v.type_name +
                             ") cannot be written: its cell takes no atomic store");
    }
}

std::shared_ptr<const CycleValues> ModuleImage::latest() const {
    std::shared_ptr<const DecodedSample> sample = hub_->latest();
    if (!sample) return nullptr;
    // Samples stop when nothing is traced any more (or the reader falls far behind); the
    // last one would then be served as if it were current. A second's worth of cycles
    // without a newer one makes the values unavailable instead.
    const uint64_t period = std::max<uint64_t>(module_.tick_period_ns(), 1);
    // A 10 ms period gives 100 cycles. A 500 ms period would give 2, so the floor of 10 applies
    // and the limit becomes five seconds. The period is at least 1, which rules out a division by
    // zero.
    const uint32_t limit = static_cast<uint32_t>(std::max<uint64_t>(1'000'000'000 / period, 10));
    // The unsigned 32-bit difference survives a wrap of the counter: tick 5 after a sample at
    // 4294967290 gives 11.
    if (static_cast<uint32_t>(module_.tick() - sample->tick) > limit) return nullptr;
    return sample;
}

bool ModuleImage::forced(const Variable& v) const {
    return session_->forced(v.index);
}

WriteResult ModuleImage::write(const Variable& v, const Value& value) {
    // Throws before anything is stored, and leaves 8 bytes as the only width for the default
    // branch below.
    check_writable(v);
    const std::vector<uint8_t> bytes = encode_value(v, value);
    // The value before the store: the latest sample may show the new one a cycle later.
    const std::optional<Value> old = audit_ ? audit_->current(v) : std::nullopt;
    // The force test and the store share one callback, so no force set through the session can
    // come between them. The result is also false when the lambda itself finds the module's force
    // flag.
    const bool stored = session_->unless_forced(v.index, [&] {
        bool forced_now = false;
        void* cell = cell_of(v, forced_now);
        if (forced_now) return false;  // a force the session does not know of
        switch (v.type) {
            case IecType::TIME:
            case IecType::DATE:
            case IecType::TOD:
            case IecType::DT:
                store_as<uint32_t>(cell, bytes.data());
                // A single 8-byte atomic store would need an alignment that this cell need not
                // have.
                store_as<uint32_t>(static_cast<uint8_t*>(cell) + 4, bytes.data() + 4);
                break;
            default:
                // The width alone decides: a REAL goes through uint32_t with its bit pattern
                // unchanged.
                switch (v.size) {
                    case 1:
                        store_as<uint8_t>(cell, bytes.data());
                        break;
                    case 2:
                        store_as<uint16_t>(cell, bytes.data());
                        break;
                    case 4:
                        store_as<uint32_t>(cell, bytes.data());
                        break;
                    default:
                        store_as<uint64_t>(cell, bytes.data());
                }
        }
        return true;
    });
    // Recorded after the callback has returned, and only for a value that reached the cell. A
    // request without a client name is recorded with an empty one.
    if (stored && audit_) {
        const ModbusOrigin& o = current_modbus_origin();
        audit_->record({AuditSource::modbus, o.client ? *o.client : std::string(), int{o.unit}},
                       AuditAction::modbus_write, v, old, check_value(v, value));
    }
    return stored ? WriteResult::stored : WriteResult::forced;
}

}  // namespace tavorin
