#include "host/debug/debug_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "host/errors.h"
#include "host/module/variable_flags.h"
#include "host/util/wait_until.h"

namespace tavorin {

namespace {

std::vector<int> traced_of(const std::vector<DebugSession::VarState>& states) {
    std::vector<int> out;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].traced) out.push_back(static_cast<int>(i));
    }
    return out;
}

// Nothing to register: a section held for nothing would cost a cycle its sample.
bool same_registrations(const std::vector<DebugSession::VarState>& a,
                        const std::vector<DebugSession::VarState>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].traced != b[i].traced || a[i].forced != b[i].forced ||
            a[i].forced_value != b[i].forced_value) {
            return false;
        }
    }
    return true;
}

}  // namespace

DebugSession::DebugSession(const Module& module, const Catalog& catalog, SampleHub& hub)
    : module_(module),
      catalog_(catalog),
      hub_(hub),
      states_(catalog.variables().size()),
      encoded_(catalog.variables().size()),
      decoder_(catalog) {}

DebugSession::~DebugSession() {
    if (reader_.joinable()) reader_.join();
}

void DebugSession::trace(const std::vector<int>& indices) {
    for (int i : indices) catalog_.at(i);  // BadInput before any change
    change([&](std::vector<VarState>& s) {
        for (int i : indices) s[static_cast<std::size_t>(i)].traced = true;
    });
}

void DebugSession::trace_all() {
    change([](std::vector<VarState>& s) {
        for (VarState& v : s) v.traced = true;
    });
}

void DebugSession::force(int index, const Value& value) {
    force({{index, value}});
}

void DebugSession::force(const std::vector<std::pair<int, Value>>& forces) {
    trace_and_force({}, forces);
}

void DebugSession::trace_and_force(const std::vector<int>& traced,
                                   const std::vector<std::pair<int, Value>>& forces) {
    for (int i : traced) catalog_.at(i);
    std::vector<std::pair<int, Value>> checked;
    for (const auto& [index, value] : forces) {
        checked.emplace_back(index, check_value(catalog_.at(index), value));
    }
    change([&](std::vector<VarState>& s) {
        for (int i : traced) s[static_cast<std::size_t>(i)].traced = true;
        for (const auto& [index, value] : checked) {
            VarState& v = s[static_cast<std::size_t>(index)];
            v.traced = v.forced = true;
            v.forced_value = value;
        }
    });
}

bool DebugSession::release(int index) {
    catalog_.at(index);
    bool was_forced = false;
    change([&](std::vector<VarState>& s) {
        VarState& v = s[static_cast<std::size_t>(index)];
        was_forced = v.forced;
        v.forced = false;
        v.forced_value.reset();
    });
    return was_forced;
}

std::vector<int> DebugSession::release_all() {
    std::vector<int> released;
    change([&](std::vector<VarState>& s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (!s[i].forced) continue;
            released.push_back(static_cast<int>(i));
            s[i].forced = false;
            s[i].forced_value.reset();
        }
    });
    return released;
}

namespace {

template <typename T>
void store_as(void* where, const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    std::atomic_ref<T>(*static_cast<T*>(where)).store(value, std::memory_order_relaxed);
}

}  // namespace

void* DebugSession::cell_of(int index, bool& forced_now) {
    if (descriptors_.empty()) descriptors_ = variable_descriptors(module_);
    if (descriptors_.size() != catalog_.variables().size())
        throw RuntimeFailure("the module's variable table has " +
                             std::to_string(descriptors_.size()) + " entries, its description " +
                             std::to_string(catalog_.variables().size()));
    void* real = nullptr;
    char flags = 0;
    module_.api().UnpackVar(descriptors_[static_cast<std::size_t>(index)], &real, &flags);
    forced_now = (static_cast<uint8_t>(flags) & kFlagForced) != 0;
    return real;
}

// The module has no export that writes a cell, and registering a force only to reset it a
// cycle later would set CELL_FORCED for that cycle: the program's own assignment in it would
// be skipped, and the reset would briefly drop every other force. A relaxed atomic store of
// the cell's width into the value field UnpackVar gives is what an input card (or a Modbus
// client) does: the program reads the value in its next cycle and its next assignment, if
// any, replaces it. A TIME-shaped cell is stored field by field, as the module accesses it
// (alignment 4).
Value DebugSession::write(int index, const Value& value) {
    const Variable& v = catalog_.at(index);
    const Value checked = check_value(v, value);
    if (v.type == IecType::STRING)
        throw BadInput(v.path + " is a STRING: its cell takes no one-shot write; force it instead");
    const std::vector<uint8_t> bytes = encode_value(v, checked);
    std::lock_guard serial(change_mutex_);  // no force starts while the store runs
    if (!accepting_) throw RuntimeFailure("the PLC is not running: writes are closed");
    if (forced(index))
        throw BadInput(v.path +
                       " is forced: a write would not reach the program; release it "
                       "first, or force the new value");
    bool forced_now = false;
    void* cell = cell_of(index, forced_now);
    if (cell == nullptr) throw RuntimeFailure(v.path + " has no value cell");
    if (forced_now) throw BadInput(v.path + " is forced by the module: it takes no write");
    const bool time_like = is_time_like(v.type);
    const std::size_t alignment = time_like ? 4 : v.size;
    if ((v.size != 1 && v.size != 2 && v.size != 4 && v.size != 8) ||
        reinterpret_cast<uintptr_t>(cell) % alignment != 0)
        throw BadInput(v.path + " (" + v.type_name +
                       ") takes no one-shot write: its cell takes "
                       "no atomic store; force it instead");
    if (time_like) {
        store_as<uint32_t>(cell, bytes.data());
        store_as<uint32_t>(static_cast<uint8_t*>(cell) + 4, bytes.data() + 4);
    } else if (v.size == 1) {
        store_as<uint8_t>(cell, bytes.data());
    } else if (v.size == 2) {
        store_as<uint16_t>(cell, bytes.data());
    } else if (v.size == 4) {
        store_as<uint32_t>(cell, bytes.data());
    } else {
        store_as<uint64_t>(cell, bytes.data());
    }
    return checked;
}

void DebugSession::untrace(int index) {
    catalog_.at(index);
    change([&](std::vector<VarState>& s) { s[static_cast<std::size_t>(index)] = VarState{}; });
}

void DebugSession::untrace_all() {
    change([](std::vector<VarState>& s) { s.assign(s.size(), VarState{}); });
}

std::vector<DebugSession::VarState> DebugSession::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

bool DebugSession::forced(int index) const {
    catalog_.at(index);
    std::lock_guard lock(mutex_);
    return states_[static_cast<std::size_t>(index)].forced;
}

bool DebugSession::unless_forced(int index, const std::function<bool()>& store) {
    catalog_.at(index);
    std::lock_guard serial(change_mutex_);  // no force can start while the store runs
    if (forced(index)) return false;
    return store();
}

void DebugSession::change(const std::function<void(std::vector<VarState>&)>& edit) {
    std::lock_guard serial(change_mutex_);
    if (!accepting_) throw RuntimeFailure("the PLC is not running: registrations are closed");
    std::vector<VarState> next;
    {
        std::lock_guard lock(mutex_);
        next = states_;
    }
    edit(next);
    if (same_registrations(next, states())) return;  // the module is not touched at all
    std::vector<std::vector<uint8_t>> encoded(next.size());
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i].forced)
            encoded[i] = encode_value(catalog_.at(static_cast<int>(i)), *next[i].forced_value);
    }
    const std::vector<VarState> before = states();
    // The module only sets flags; taking a flag away means resetting every entry and
    // registering the rest again.
    bool reset = false;
    for (std::size_t i = 0; i < next.size(); ++i) {
        reset =
            reset || (before[i].traced && !next[i].traced) || (before[i].forced && !next[i].forced);
    }
    const std::vector<int> traced = traced_of(next);
    const bool new_set = traced != traced_of(before);

    const Exports& api = module_.api();
    api.suspendDebug(0);
    if (reset) api.ResetDebugVariables();
    for (std::size_t i = 0; i < next.size(); ++i) {
        const bool changed = reset || next[i].traced != before[i].traced ||
                             next[i].forced != before[i].forced ||
                             (next[i].forced && next[i].forced_value != before[i].forced_value);
        if (!changed || !next[i].traced) continue;
        api.RegisterDebugVariable(static_cast<int>(i),
                                  next[i].forced ? encoded[i].data() : nullptr);
    }
    // Read after registering: a cycle that begins later runs with the new registrations.
    const uint32_t held = module_.tick();
    {
        std::lock_guard lock(mutex_);
        states_ = next;
        encoded_ = std::move(encoded);
    }
    if (new_set) {
        // Hold the section until the next cycle has begun: see sample_decoder.h.
        const auto period = std::chrono::nanoseconds(module_.tick_period_ns());
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), 10 * period);
        const bool moved = wait_until(deadline, [&] { return module_.tick() != held; });
        const uint32_t first = moved ? module_.tick() : held;
        std::lock_guard lock(mutex_);
        decoder_.begin(moved ? held : held - 1, first, traced, !moved);
    }
    api.resumeDebug();
    // With nothing traced the tick thread would hand over empty samples every cycle.
    if (traced.empty()) api.suspendDebug(1);
}

void DebugSession::prime(const std::vector<int>& traced,
                         const std::vector<std::pair<int, Value>>& forces) {
    for (int i : traced) catalog_.at(i);
    std::vector<VarState> next(catalog_.variables().size());
    for (int i : traced) next[static_cast<std::size_t>(i)].traced = true;
    for (const auto& [index, value] : forces) {
        VarState& v = next[static_cast<std::size_t>(index)];
        v.forced_value = check_value(catalog_.at(index), value);
        v.traced = v.forced = true;
    }
    std::lock_guard serial(change_mutex_);
    if (accepting_ || reader_.joinable()) {
        throw RuntimeFailure("registrations before the start: the PLC runs already");
    }
    std::vector<std::vector<uint8_t>> encoded(next.size());
    const Exports& api = module_.api();
    api.ResetDebugVariables();
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i].forced)
            encoded[i] = encode_value(catalog_.at(static_cast<int>(i)), *next[i].forced_value);
        if (next[i].traced) {
            api.RegisterDebugVariable(static_cast<int>(i),
                                      next[i].forced ? encoded[i].data() : nullptr);
        }
    }
    const std::vector<int> set = traced_of(next);
    const uint32_t tick = module_.tick();
    {
        std::lock_guard lock(mutex_);
        states_ = next;
        encoded_ = std::move(encoded);
        decoder_.begin(tick, tick + 1, set);
    }
    if (!set.empty()) api.resumeDebug();
}

void DebugSession::start_reader() {
    accepting_ = true;
    reader_ = std::thread([this] { read_loop(); });
}

void DebugSession::stop() {
    std::lock_guard serial(change_mutex_);  // waits for a change under way
    accepting_ = false;
}

void DebugSession::read_loop() {
    const Exports& api = module_.api();
    for (;;) {
        uint32_t tick = 0;
        uint32_t size = 0;
        uint8_t* buffer = nullptr;
        if (api.GetDebugData(&tick, &size, &buffer) != 0) break;  // the module stopped
        DecodedSample sample{0, tick, std::chrono::system_clock::now(), {}};
        SampleDecoder::Fate outcome;
        {
            std::lock_guard lock(mutex_);
            outcome = decoder_.decode(tick, std::span<const uint8_t>(buffer, size), sample.values);
        }
        api.FreeDebugData();
        if (outcome == SampleDecoder::Fate::decoded) {
            sample.seq = ++seq_;
            hub_.publish(std::move(sample));
        }
    }
}

void DebugSession::join_reader() {
    accepting_ = false;
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard lock(mutex_);
        decoder_.finish(module_.tick());
    }
    hub_.close();
}

DebugSession::Stats DebugSession::stats() const {
    std::lock_guard lock(mutex_);
    return Stats{decoder_.received(), decoder_.lost(), decoder_.mismatched()};
}

}  // namespace tavorin
