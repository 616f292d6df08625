#include "host/debug/debug_session.h"

#include <algorithm>
#include <chrono>

#include "host/errors.h"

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

void DebugSession::unforce(int index) {
    catalog_.at(index);
    change([&](std::vector<VarState>& s) {
        VarState& v = s[static_cast<std::size_t>(index)];
        v.forced = false;
        v.forced_value.reset();
    });
}

void DebugSession::release(int index) {
    catalog_.at(index);
    change([&](std::vector<VarState>& s) { s[static_cast<std::size_t>(index)] = VarState{}; });
}

void DebugSession::release_all() {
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
        bool moved = false;
        while (!(moved = module_.tick() != held) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
        SampleDecoder::Outcome outcome;
        {
            std::lock_guard lock(mutex_);
            outcome = decoder_.decode(tick, std::span<const uint8_t>(buffer, size), sample.values);
        }
        api.FreeDebugData();
        if (outcome == SampleDecoder::Outcome::decoded) {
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
