/*
 * Decides which variables of the running module are traced and forced, and turns the module's
 * debug buffers into published samples. Forces, releases and subscriptions meet in
 * change_locked(), which works out the wanted state and registers the difference inside a debug
 * section. A subscription only notes its set under subs_mutex_ and waits until the applier thread
 * has applied that version. The reader thread decodes buffers and publishes them to the hub.
 * change_mutex_ serialises changes and one-shot writes and is taken before mutex_, which guards
 * states and decoder, or subs_mutex_. prime() comes before start_reader(), and join_reader() ends
 * the session.
 */
#include "host/debug/debug_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "host/errors.h"
#include "host/module/variable_flags.h"
#include "host/util/wait_until.h"

namespace tavorin {

namespace {

// Scanning by index gives an ascending list, so two results can be compared as sets.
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
        // The value is compared too, so forcing a forced variable to another value still reaches
        // the module.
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
      decoder_(catalog),
      forced_(std::make_shared<ForcedValues>()) {}

DebugSession::~DebugSession() {
    {
        std::lock_guard lock(subs_mutex_);
        // Cleared under the lock, so that a waiter between testing its condition and going to
        // sleep cannot miss the notification.
        applying_ = false;
    }
    subs_changed_.notify_all();
    subs_applied_.notify_all();
    if (applier_.joinable()) applier_.join();
    // read_loop() ends only when GetDebugData() returns non-zero, so the module must have stopped
    // for this join to return.
    if (reader_.joinable()) reader_.join();
}

void DebugSession::force(int index, const Value& value) {
    force({{index, value}});
}

void DebugSession::force(const std::vector<std::pair<int, Value>>& forces) {
    std::vector<std::pair<int, Value>> checked;
    for (const auto& [index, value] : forces) {
        // All values are checked before any is applied: one bad entry leaves every force as it
        // was.
        checked.emplace_back(index, check_value(catalog_.at(index), value));
    }
    change([&](std::vector<VarState>& s) {
        for (const auto& [index, value] : checked) {
            VarState& v = s[static_cast<std::size_t>(index)];
            v.forced = true;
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
        // Only the force goes; change_locked() keeps the variable traced if a subscription still
        // wants it.
        v.forced = false;
        v.forced_value.reset();
    });
    return was_forced;
}

std::vector<std::pair<int, Value>> DebugSession::release_all() {
    std::vector<std::pair<int, Value>> released;
    change([&](std::vector<VarState>& s) {
        released.clear();
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (!s[i].forced) continue;
            // Copied out before the reset below, so the caller learns which value each variable
            // was forced to.
            released.emplace_back(static_cast<int>(i), *s[i].forced_value);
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
    // Copied first, as the byte buffer promises no alignment for T. The store itself is a single
    // one of the cell's width, and relaxed is enough because no other data is published along with
    // it.
    std::memcpy(&value, bytes, sizeof value);
    std::atomic_ref<T>(*static_cast<T*>(where)).store(value, std::memory_order_relaxed);
}

}  // namespace

// The descriptors are fetched on first use and kept. The caller holds change_mutex_, which also
// covers this fill.
void* DebugSession::cell_of(int index, bool& forced_now) {
    if (descriptors_.empty()) {
        descriptors_ = module_.variable_descriptors();
    }
    // One index serves both tables, so a different length would mean reading some other variable's
    // cell.
    if (descriptors_.size() != catalog_.variables().size())
        throw RuntimeFailure("the module's variable table has " +
                             std::to_string(descriptors_.size()) + " entries, its description " +
                             std::to_string(catalog_.variables().size()));
    void* real = nullptr;
    char flags = 0;
    module_.debug().UnpackVar(descriptors_[static_cast<std::size_t>(index)], &real, &flags);
    // The module's own flag, reported beside the address because it need not agree with states_.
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
    // accepting_ is set by start_reader() and cleared by stop() under change_mutex_, so no store
    // can follow a finished stop().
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
    // A TIME-shaped cell is stored as two 4-byte halves, so address 0x1004 will do for it, while
    // any other 8-byte cell there is refused.
    const std::size_t alignment = time_like ? 4 : v.size;
    // The size test stands first, so a size of 0 never gets to the modulo.
    if ((v.size != 1 && v.size != 2 && v.size != 4 && v.size != 8) ||
        reinterpret_cast<uintptr_t>(cell) % alignment != 0)
        throw BadInput(v.path + " (" + v.type_name +
                       ") takes no one-shot write: its cell takes "
                       "no atomic store; force it instead");
    if (time_like) {
        store_as<uint32_t>(cell, bytes.data());
        store_as<uint32_t>(static_cast<uint8_t*>(cell) + 4, bytes.data() + 4);
    } else if (v.size == 1) {
        // From here only the width counts: a 4-byte REAL travels as its bits in a uint32_t.
        store_as<uint8_t>(cell, bytes.data());
    } else if (v.size == 2) {
        store_as<uint16_t>(cell, bytes.data());
    } else if (v.size == 4) {
        store_as<uint32_t>(cell, bytes.data());
    } else {
        store_as<uint64_t>(cell, bytes.data());
    }
    // The value as checked, which is what was stored, goes back to the caller.
    return checked;
}

std::vector<DebugSession::VarState> DebugSession::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

bool DebugSession::forced(int index) const {
    catalog_.at(index);
    // Takes mutex_ itself, so callers may hold change_mutex_ but not mutex_.
    std::lock_guard lock(mutex_);
    return states_[static_cast<std::size_t>(index)].forced;
}

std::size_t DebugSession::traced_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(states_.begin(), states_.end(), [](const VarState& v) { return v.traced; }));
}

uint64_t DebugSession::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

// False means either that the variable is forced and `store` did not run, or that `store` itself
// returned false.
bool DebugSession::unless_forced(int index, const std::function<bool()>& store) {
    catalog_.at(index);
    std::lock_guard serial(change_mutex_);  // no force can start while the store runs
    if (forced(index)) return false;
    return store();
}

void DebugSession::change(const std::function<void(std::vector<VarState>&)>& edit) {
    std::lock_guard serial(change_mutex_);
    // Tested under the mutex stop() holds to clear it, so once stop() has returned no change
    // touches the module.
    if (!accepting_) throw RuntimeFailure("the PLC is not running: registrations are closed");
    change_locked(edit);
}

void DebugSession::change_locked(const std::function<void(std::vector<VarState>&)>& edit) {
    uint64_t version = 0;
    std::vector<bool> wanted;
    {
        std::lock_guard lock(subs_mutex_);
        // Version and union are read under one lock, so `version` tells exactly which notes this
        // pass includes. If version 7 is read and note 8 arrives during the section, applied_
        // becomes 7, the waiter for 8 stays and apply_loop() makes another pass.
        version = version_;
        wanted = subscribed();
    }
    // Every waiter for `version` or earlier may go once the registrations include it.
    const auto applied = [&] {
        {
            std::lock_guard lock(subs_mutex_);
            applied_ = std::max(applied_, version);
        }
        subs_applied_.notify_all();
    };
    std::vector<VarState> next;
    {
        std::lock_guard lock(mutex_);
        // The edit works on a copy, so an exception from it or from the encoding leaves states_
        // untouched. mutex_ is not kept, as the reader needs it to decode.
        next = states_;
    }
    edit(next);
    // A forced variable is traced even without a subscriber, so ending a subscription never drops
    // a force.
    for (std::size_t i = 0; i < next.size(); ++i) next[i].traced = next[i].forced || wanted[i];
    if (same_registrations(next, states())) {  // the module is not touched at all
        applied();
        return;
    }
    std::vector<std::vector<uint8_t>> encoded(next.size());
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i].forced)
            encoded[i] = encode_value(catalog_.at(static_cast<int>(i)), *next[i].forced_value);
    }
    const std::vector<VarState> before = states();
    // The module only sets flags; taking a flag away means resetting every entry and
    // registering the rest again.
    bool reset = false;
    // Example: releasing one of three forces resets everything, and the loop below registers the
    // other two again.
    for (std::size_t i = 0; i < next.size(); ++i) {
        reset =
            reset || (before[i].traced && !next[i].traced) || (before[i].forced && !next[i].forced);
    }
    const std::vector<int> traced = traced_of(next);
    // Forcing a variable that is already traced, or changing its value, leaves the set alone and
    // skips the wait for a cycle.
    const bool new_set = traced != traced_of(before);

    const DebugExports& api = module_.debug();
    // The section runs from here to resumeDebug(). Encoding is done before it, which keeps it
    // short and means a refused value cannot leave it held.
    api.suspendDebug(0);
    if (reset) api.ResetDebugVariables();
    for (std::size_t i = 0; i < next.size(); ++i) {
        // After a reset each traced entry counts as changed; otherwise only those whose trace,
        // force or value differs are registered.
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
        // Replaced together under one lock, since the reader picks up forced_ under it when it
        // decodes.
        states_ = next;
        encoded_ = std::move(encoded);
        forced_ = forced_values(next);
    }
    if (new_set) {
        // Hold the section until the next cycle has begun: see sample_decoder.h.
        const auto period = std::chrono::nanoseconds(module_.tick_period_ns());
        // At least a second, or ten cycles if longer: a 20 ms cycle gets 1 s, a 500 ms cycle gets
        // 5 s.
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), 10 * period);
        const bool moved = wait_until(deadline, [&] { return module_.tick() != held; });
        const uint32_t first = moved ? module_.tick() : held;
        std::lock_guard lock(mutex_);
        // With held at 100 and the tick gone to 101 this is begin(100, 101); if it stays at 100
        // until the deadline, begin(99, 100) with the flag set. Each call raises the generation,
        // by which read_now() tells samples of the new set from older ones.
        decoder_.begin(moved ? held : held - 1, first, traced, !moved, ++generation_);
    }
    api.resumeDebug();
    // With nothing traced the tick thread would hand over empty samples every cycle.
    if (traced.empty()) api.suspendDebug(1);
    // Waiters are let go last, after generation_ has risen, so Subscription::change() reads a
    // generation that includes its set.
    applied();
}

// The caller holds subs_mutex_. A variable wanted by several subscriptions is marked once and
// stays wanted until the last of them drops it.
std::vector<bool> DebugSession::subscribed() const {
    std::vector<bool> wanted(catalog_.variables().size(), false);
    for (const auto& [id, indices] : subs_) {
        for (int i : indices) wanted[static_cast<std::size_t>(i)] = true;
    }
    return wanted;
}

std::shared_ptr<const ForcedValues> DebugSession::forced_values(
    const std::vector<VarState>& s) const {
    // A new object per change, never an edit of the old one: samples already published keep the
    // list that was in force for them.
    auto out = std::make_shared<ForcedValues>();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i].forced && s[i].forced_value)
            out->values.emplace_back(static_cast<int>(i), *s[i].forced_value);
    }
    return out;
}

uint64_t DebugSession::note(uint64_t id, std::vector<int> indices, bool erase) {
    uint64_t version = 0;
    {
        std::lock_guard lock(subs_mutex_);
        if (erase)
            subs_.erase(id);
        else
            subs_[id] = std::move(indices);
        // An erase counts as a version too, otherwise the applier would not wake to stop tracing.
        version = ++version_;
    }
    subs_changed_.notify_all();
    return version;
}

bool DebugSession::wait_applied(uint64_t version) {
    std::unique_lock lock(subs_mutex_);
    // Before start_reader() and after stop() applying_ is false, so this returns false at once
    // instead of waiting for a thread that is not there.
    subs_applied_.wait(lock, [&] { return !applying_ || applied_ >= version; });
    return applying_;
}

// A burst of subscription changes (many clients at once, a page scrolling) costs one debug
// section: the first change waits a few milliseconds for the others, and a change that comes
// while one is applied waits for it to end; then everything pending is applied at once.
void DebugSession::apply_loop() {
    constexpr std::chrono::milliseconds kGather{3};
    std::unique_lock lock(subs_mutex_);
    for (;;) {
        subs_changed_.wait(lock, [&] { return !applying_ || version_ > applied_; });
        if (!applying_) return;
        // True only when stopping. Further notes wake the wait but do not satisfy it, so the full
        // 3 ms pass and gather them.
        if (subs_changed_.wait_for(lock, kGather, [&] { return !applying_; })) return;
        // change_locked() takes subs_mutex_ itself, and new notes must be able to come in during
        // the section.
        lock.unlock();
        try {
            change([](std::vector<VarState>&) {});  // the union as it is now
        } catch (const std::exception&) {
            // Stopping: the next wait sees it. Nothing else throws without a bad index, and
            // the indices were checked when they were noted.
        }
        lock.lock();
    }
}

DebugSession::Subscription DebugSession::subscribe(std::vector<int> indices) {
    Subscription s;
    s.session_ = this;
    {
        std::lock_guard lock(subs_mutex_);
        s.id_ = ++next_id_;
    }
    // Blocks until the set is registered, or returns at once while no applier runs.
    s.change(std::move(indices));
    return s;
}

DebugSession::Subscription::~Subscription() {
    reset();
}

// Leaves the source without a session, so its destructor does not erase the entry that now belongs
// to the new object.
DebugSession::Subscription::Subscription(Subscription&& o) noexcept
    : session_(std::exchange(o.session_, nullptr)),
      id_(o.id_),
      indices_(std::move(o.indices_)),
      generation_(o.generation_) {}

DebugSession::Subscription& DebugSession::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        // Drops the entry held so far before taking over the other's; the self-assignment test
        // above keeps this from erasing the one being moved.
        reset();
        session_ = std::exchange(o.session_, nullptr);
        id_ = o.id_;
        indices_ = std::move(o.indices_);
        generation_ = o.generation_;
    }
    return *this;
}

void DebugSession::Subscription::change(std::vector<int> indices) {
    if (!session_) throw RuntimeFailure("a subscription that was released takes no change");
    for (int i : indices) session_->catalog_.at(i);  // BadInput before any change
    // Sorted and without duplicates: {5, 2, 5} becomes {2, 5}.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    indices_ = indices;
    const bool running = session_->wait_applied(session_->note(id_, std::move(indices), false));
    // Not running: no sample is taken before a prime or a change includes the set.
    generation_ = running ? session_->generation() : 0;
}

// Does not wait for the applier, so the variables may stay traced until its next pass. session_ is
// a plain pointer, so the session must outlive its subscriptions; once it is null, a second call
// does nothing.
void DebugSession::Subscription::reset() {
    if (!session_) return;
    session_->note(id_, {}, true);
    session_ = nullptr;
    indices_.clear();
}

std::optional<Value> DebugSession::read_now(int index, std::chrono::milliseconds most) {
    catalog_.at(index);
    // Set before the subscription is made, so the time registering takes counts against `most`.
    const auto deadline = std::chrono::steady_clock::now() + most;
    const auto latest = hub_.latest();
    if (latest) {
        // A variable already traced is answered from the latest sample, without touching the
        // registrations.
        if (const Value* v = latest->find(index)) return *v;
    }
    if (!accepting_) return std::nullopt;
    // Lives until the function returns, so the variable is traced just for this read unless
    // something else wants it.
    const Subscription once = subscribe({index});
    uint64_t seen = latest ? latest->seq : 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const auto sample = hub_.wait_newer(seen, left);
        if (!sample) {
            // No sample means the time ran out or the hub closed; in the first case the next round
            // finds nothing left and gives up.
            if (hub_.closed()) return std::nullopt;
            continue;
        }
        seen = sample->seq;
        // A sample taken under an earlier set may lack the variable: with generation 8 here, one
        // of generation 7 is passed over. `seen` has moved on already, so the next wait asks for a
        // newer one.
        if (sample->layout->generation < once.generation()) continue;
        if (const Value* v = sample->find(index)) return *v;
    }
}

void DebugSession::prime(const std::vector<std::pair<int, Value>>& forces) {
    // Starts from a clear table, so the given forces replace earlier primed ones instead of adding
    // to them.
    std::vector<VarState> next(catalog_.variables().size());
    for (const auto& [index, value] : forces) {
        VarState& v = next[static_cast<std::size_t>(index)];
        v.forced_value = check_value(catalog_.at(index), value);
        v.forced = true;
    }
    std::lock_guard serial(change_mutex_);
    // After stop() accepting_ is false again but the reader may still be there, hence the second
    // test.
    if (accepting_ || reader_.joinable()) {
        throw RuntimeFailure("registrations before the start: the PLC runs already");
    }
    uint64_t version = 0;
    {
        std::lock_guard lock(subs_mutex_);
        version = version_;
        const std::vector<bool> wanted = subscribed();
        for (std::size_t i = 0; i < next.size(); ++i) next[i].traced = next[i].forced || wanted[i];
    }
    std::vector<std::vector<uint8_t>> encoded(next.size());
    const DebugExports& api = module_.debug();
    // Registers from scratch and waits for no cycle, since priming is refused once the PLC runs.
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
        forced_ = forced_values(next);
        // The registrations hold from the next cycle on: at tick 0 this is begin(0, 1).
        decoder_.begin(tick, tick + 1, set, false, ++generation_);
    }
    {
        std::lock_guard lock(subs_mutex_);
        // Marks the notes included here as applied, so start_reader() does not register them
        // again.
        applied_ = std::max(applied_, version);
    }
    if (!set.empty()) api.resumeDebug();
}

void DebugSession::start_reader() {
    // Comes before the threads, as the applier's change() throws while this is false.
    accepting_ = true;
    reader_ = std::thread([this] { read_loop(); });
    {
        std::lock_guard lock(subs_mutex_);
        // Must be true before the applier starts, or apply_loop() would return at once.
        applying_ = true;
    }
    applier_ = std::thread([this] { apply_loop(); });
    // Subscriptions noted before the start and not primed.
    bool pending = false;
    {
        std::lock_guard lock(subs_mutex_);
        pending = version_ > applied_;
    }
    if (pending) subs_changed_.notify_all();
}

void DebugSession::stop() {
    {
        std::lock_guard lock(subs_mutex_);
        applying_ = false;
    }
    subs_changed_.notify_all();
    subs_applied_.notify_all();
    // Joined before change_mutex_ is taken: a pass under way needs that mutex to finish, and
    // holding it here would leave both waiting.
    if (applier_.joinable()) applier_.join();
    std::lock_guard serial(change_mutex_);  // waits for a change under way
    accepting_ = false;
}

void DebugSession::read_loop() {
    const DebugExports& api = module_.debug();
    for (;;) {
        uint32_t tick = 0;
        uint32_t size = 0;
        uint8_t* buffer = nullptr;
        if (api.GetDebugData(&tick, &size, &buffer) != 0) break;  // the module stopped
        DecodedSample sample;
        sample.tick = tick;
        sample.received = std::chrono::system_clock::now();
        SampleDecoder::Fate outcome;
        {
            std::lock_guard lock(mutex_);
            // Layout, values and forced list are taken under one lock, so a sample never mixes two
            // states of the registrations.
            outcome = decoder_.decode(tick, std::span<const uint8_t>(buffer, size), sample.layout,
                                      sample.values);
            sample.forced = forced_;
        }
        // Only after decoding, as the span points into the module's buffer, and before publishing,
        // so the hub's work does not keep that buffer.
        api.FreeDebugData();
        if (outcome == SampleDecoder::Fate::decoded) {
            // Only decoded buffers are numbered, so a dropped one leaves no gap in `seq`.
            sample.seq = ++seq_;
            hub_.publish(std::move(sample));
        }
    }
}

void DebugSession::join_reader() {
    // Changes end first, then the reader; by then no more samples can come, so the decoder can be
    // finished and the hub closed. read_now() gives up once it finds the hub closed.
    stop();
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard lock(mutex_);
        decoder_.finish(module_.tick());
    }
    hub_.close();
}

DebugSession::Stats DebugSession::stats() const {
    std::lock_guard lock(mutex_);
    // Read under the lock the reader decodes under, so the three counts belong to the same moment.
    return Stats{decoder_.received(), decoder_.lost(), decoder_.mismatched()};
}

}  // namespace tavorin
