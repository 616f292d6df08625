// host/audit/audit.h
// The audit trail of the running service: every force, release, one-shot write, Modbus write
// that changes a value, and login, with the wall time, where it came from, the variable and
// its old and new value (IEC text). Each record goes to the service's log at level info and,
// as a JSON line, to STATE_DIR/audit.log (audit_file.h); the last ones stay in memory for
// GET /api/audit.
//
// Folding: the first change from one origin (source and client) to one variable by one
// action is recorded at once; further ones within the second after it are folded into one
// record written when that second is over, with their count, the old value before the first
// of them and the last new value. So an origin costs at most one record per variable per
// second, however fast it writes. A write (or Modbus write) of the value the variable already
// holds in the latest sample makes no record at all, nor does one of the value the same origin
// wrote just before while no later sample has shown the variable yet. Folds are keyed by the
// client's address without its port, so a client that reconnects is still one client.
//
// Every member: any thread, never blocks for longer than a file append. The folding thread
// runs from construction to stop() (or destruction), which writes what is still folded.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/audit/audit_file.h"
#include "host/audit/audit_record.h"
#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace CLI {
class App;
}

namespace tavorin {

class SampleHub;

struct AuditOptions {
    uint64_t max_bytes = 10 * 1000 * 1000;  // audit.log becomes audit.log.1 beyond this
};
void add_audit_options(CLI::App& run, AuditOptions& o);

class Audit {
  public:
    using Clock = std::chrono::system_clock;
    // `file` may be null (records then stay in memory); `hub` may be null (no old values);
    // `log` prints one line at level info. All outlive the Audit.
    Audit(const Catalog& catalog, const SampleHub* hub, std::unique_ptr<AuditFile> file,
          std::function<void(const std::string&)> log, std::size_t keep = 10000);
    ~Audit();
    Audit(const Audit&) = delete;
    Audit& operator=(const Audit&) = delete;

    // The variable's value now, null when no sample gives it: the old value of a change, taken
    // before the change is applied. Through `reader` once one is given (the debug session's
    // one-sample read, which also finds a variable that nobody traces), else from the latest
    // sample. May block for the reader's bounded wait.
    std::optional<Value> current(const Variable& v) const;
    // Before any change is recorded (it is not guarded).
    void read_with(std::function<std::optional<Value>(const Variable&)> reader) {
        reader_ = std::move(reader);
    }

    // The entry point of every change. `old_value` as current() gave it before the change
    // (for a release: the forced value); `new_value` null when the change sets none (a
    // release). A write or modbus-write whose new value equals the old one makes no record.
    // The pattern, as the web API's force and a one-shot write (POST /api/write, action
    // `write`, origin from the request as web_server.cpp's origin_of makes it) use it:
    //     const auto old = audit->current(v);  // before the store
    //     session.<apply>(v.index, value);     // throws: nothing is recorded
    //     audit->record(origin, AuditAction::write, v, old, value);
    void record(const AuditOrigin& origin, AuditAction action, const Variable& v,
                const std::optional<Value>& old_value, const std::optional<Value>& new_value);
    void login(const AuditOrigin& origin, bool accepted);

    // Records with seq > after, oldest first, at most `most`.
    std::vector<AuditRecord> since(uint64_t after, std::size_t most) const;
    uint64_t last_seq() const;
    // Writes what is folded and ends the folding thread; later changes are written at once.
    void stop();

  private:
    using Key = std::tuple<AuditSource, std::string, AuditAction, std::string>;
    struct Fold {
        Clock::time_point emitted;  // when the last record of this key was written
        uint64_t pending = 0;       // changes folded since
        AuditRecord record;         // what they make, once written
        // The last value this key wrote, and the latest sample then: until a later sample
        // arrives, writing it again is no change either.
        std::optional<std::string> last_new;
        uint64_t sample_then = 0;
    };
    void add(const AuditOrigin& origin, AuditAction action, const std::string& variable,
             std::optional<std::string> old_text, std::optional<std::string> new_text);
    uint64_t sample_seq() const;
    void emit(AuditRecord r);  // under mutex_
    void flush(bool all);      // under mutex_
    void loop();

    [[maybe_unused]] const Catalog& catalog_;  // the variables the records name
    const SampleHub* hub_;
    std::function<std::optional<Value>(const Variable&)> reader_;
    std::unique_ptr<AuditFile> file_;
    std::function<void(const std::string&)> log_;
    const std::size_t keep_;
    const std::chrono::milliseconds window_{1000};  // one record per key and second
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<AuditRecord> records_;
    std::map<Key, Fold> folds_;
    uint64_t seq_ = 0;
    bool stopping_ = false;
    bool write_failed_ = false;
    std::thread thread_;
};

}  // namespace tavorin
