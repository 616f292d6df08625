/*
 * Turns each change or login into a numbered record, or folds it into one that waits. record() and
 * login() both go through add(), which drops writes that change nothing and then either emits at
 * once or parks the change in folds_. The thread in loop() calls flush() to emit parked changes
 * once their window is over. emit() is the one place that gives out numbers, and it hands the
 * record to the file, the log and the deque in turn. mutex_ guards the folds, the records and the
 * counter.
 */
#include "host/audit/audit.h"

#include <CLI/CLI.hpp>

#include "host/debug/sample_hub.h"
#include "host/util/json_text.h"

namespace tavorin {

void add_audit_options(CLI::App& run, AuditOptions& o) {
    run.add_option("--audit-max-bytes", o.max_bytes,
                   "size at which the audit trail (audit.log in the state directory) is rotated "
                   "to audit.log.1")
        ->check(CLI::Range(uint64_t{1024}, uint64_t{1} << 40))
        ->capture_default_str();
}

Audit::Audit(const Catalog& catalog, const SampleHub* hub, std::unique_ptr<AuditFile> file,
             std::function<void(const std::string&)> log, std::size_t keep)
    : catalog_(catalog), hub_(hub), file_(std::move(file)), log_(std::move(log)), keep_(keep) {
    if (file_) {
        seq_ = file_->last_seq();
        // Restored without emit(): these records keep their numbers and are neither appended nor
        // logged a second time.
        for (AuditRecord& r : file_->take_loaded()) records_.push_back(std::move(r));
    }
    // Started last, since loop() works on the records and the counter filled above.
    thread_ = std::thread([this] { loop(); });
}

Audit::~Audit() {
    stop();
}

void Audit::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        // The flag and this last flush share one lock, so a later change sees stopping_ and is
        // emitted directly instead of being parked with no thread left to write it.
        flush(true);
    }
    wake_.notify_all();
    // Joined without the lock, as loop() needs mutex_ to come out of its wait.
    if (thread_.joinable()) thread_.join();
}

std::optional<Value> Audit::current(const Variable& v) const {
    if (reader_) return reader_(v);
    if (!hub_) return std::nullopt;
    const auto sample = hub_->latest();
    return sample ? sample->value_of(v.index) : std::nullopt;
}

namespace {

// "127.0.0.1:50312" -> "127.0.0.1", "[::1]:50312" -> "[::1]".
std::string host_of(const std::string& client) {
    const auto colon = client.rfind(':');
    // A bare "::1" has several colons and no bracket, so it is returned whole instead of losing
    // its last group.
    if (colon == std::string::npos || (client.find(':') != colon && client[0] != '['))
        return client;
    return client.substr(0, colon);
}

}  // namespace

uint64_t Audit::sample_seq() const {
    if (!hub_) return 0;
    const auto sample = hub_->latest();
    return sample ? sample->seq : 0;
}

void Audit::record(const AuditOrigin& origin, AuditAction action, const Variable& v,
                   const std::optional<Value>& old_value, const std::optional<Value>& new_value) {
    std::optional<std::string> old_text, new_text;
    if (old_value) old_text = format_value(v, *old_value);
    if (new_value) new_text = format_value(v, *new_value);
    add(origin, action, v.path, std::move(old_text), std::move(new_text));
}

void Audit::login(const AuditOrigin& origin, bool accepted) {
    add(origin, accepted ? AuditAction::login : AuditAction::login_failed, "", std::nullopt,
        std::nullopt);
}

void Audit::add(const AuditOrigin& origin, AuditAction action, const std::string& variable,
                std::optional<std::string> old_text, std::optional<std::string> new_text) {
    const Clock::time_point now = Clock::now();
    const uint64_t sample_now = sample_seq();
    const bool write = action == AuditAction::write || action == AuditAction::modbus_write;
    std::lock_guard lock(mutex_);
    // A new key gets an epoch `emitted`, which lets its first change through at once below.
    Fold& f = folds_[Key{origin.source, host_of(origin.client), action, variable}];
    if (write) {
        // The value it already holds; or the one this client has just written, which no
        // sample has shown yet (the sample of the cycle after the store may still be the
        // old one: hence the one to spare).
        if (old_text && old_text == new_text) return;
        // Example: 5 written while sample 40 is the latest; repeats of 5 are dropped while the
        // latest is 40 or 41, and from 42 on they count again.
        if (f.last_new && f.last_new == new_text && sample_now <= f.sample_then + 1) return;
        f.last_new = new_text;
        f.sample_then = sample_now;
    }
    AuditRecord r{0, now, origin, action, variable, std::move(old_text), std::move(new_text), 1};
    if (stopping_) {
        emit(std::move(r));
        return;
    }
    // While something is pending, even a change after the window joins it, so records of one key
    // stay in order.
    if (f.pending == 0 && (f.emitted == Clock::time_point{} || now - f.emitted >= window_)) {
        f.emitted = now;
        emit(std::move(r));
        return;
    }
    if (f.pending == 0) {
        f.record = std::move(r);
    } else {
        // Only time and new value move on: 1 -> 2, 2 -> 3, 3 -> 4 parked together become 1 -> 4
        // with count 3.
        f.record.time = now;
        f.record.new_value = std::move(r.new_value);
    }
    f.record.count = ++f.pending;
    wake_.notify_all();
}

void Audit::emit(AuditRecord r) {
    // The number is used up even if the append fails; the record still reaches the log and memory,
    // and a run of failures is reported once.
    r.seq = ++seq_;
    if (file_) {
        std::string error;
        if (!file_->append(json_text(to_json(r)) + "\n", error)) {
            if (!write_failed_ && log_) log_("audit trail not written: " + error);
            write_failed_ = true;
        } else {
            write_failed_ = false;
        }
    }
    if (log_) log_(log_text(r));
    records_.push_back(std::move(r));
    if (records_.size() > keep_) records_.pop_front();
}

void Audit::flush(bool all) {
    const Clock::time_point now = Clock::now();
    for (auto it = folds_.begin(); it != folds_.end();) {
        Fold& f = it->second;
        const bool over = now - f.emitted >= window_;
        if (f.pending > 0 && (all || over)) {
            // The window starts again here: changes parked at 300 and 600 ms go out at about 1000
            // ms, and one at 1200 ms waits until about 2000 ms.
            f.emitted = now;
            f.pending = 0;
            emit(std::move(f.record));
            ++it;
        } else if (f.pending == 0 && now - f.emitted >= 10 * window_) {
            it = folds_.erase(it);  // long quiet: forget it, so the table stays small
        } else {
            ++it;
        }
    }
}

void Audit::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // A folded change waits at most a tenth of the window beyond its second.
        wake_.wait_for(lock, std::max(window_ / 10, std::chrono::milliseconds(10)));
        // The wait gave mutex_ back meanwhile; if stop() came in, it has already flushed
        // everything.
        if (!stopping_) flush(false);
    }
}

std::vector<AuditRecord> Audit::since(uint64_t after, std::size_t most) const {
    std::lock_guard lock(mutex_);
    std::vector<AuditRecord> out;
    // The binary search relies on numbers rising through the deque, which emit() keeps by
    // appending at the back.
    auto it = std::lower_bound(records_.begin(), records_.end(), after + 1,
                               [](const AuditRecord& r, uint64_t s) { return r.seq < s; });
    for (; it != records_.end() && out.size() < most; ++it) out.push_back(*it);
    return out;
}

uint64_t Audit::last_seq() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

}  // namespace tavorin
