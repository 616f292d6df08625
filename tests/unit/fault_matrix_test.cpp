// Every platform call that can fail, failing in turn at each of its uses, through one life of
// the PLC as a host lives it: the start (with the restore of a retain file), a cycle that
// saves, the debugger exchange (registrations, a sample, the release) and the stop (whose last
// cycle saves again). The uses are not listed by hand: a clean run records how often each entry
// is called in each phase, and the walk fails call 1, 2, ... n of every entry that can fail,
// so a new call of the module is covered as soon as it exists.
//
// Each faulty run must: report as the module's contract says (its message, its result, nothing
// else), never crash, release every handle and block it created, leave no lock taken, and keep
// the last complete retain generation on disk, which the next clean start then restores.
//
// The generation a retain file holds is carried by LEVEL_IN, which the program never assigns:
// the test stores the generation's number there before each save. Every variable is retained,
// so a save writes all 47 values.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "debugger/plc_debugger.h"
#include "platform/test/test_platform.h"
#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"
#include "runtime/plc_retain.h"
#include "tests/support/open_handles.h"
#include "tests/support/retain_files.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// An error code no real call gives, so that a message shows the module passed it on.
constexpr int kCode = 4321;
constexpr int kLevelIn = 4;  // table index of LEVEL_IN
constexpr int kOutA = 0;     // table index of OUT_A, forced in the exchange

enum Phase { kStart, kSave, kExchange, kStop, kPhases };
const char* const kPhaseNames[kPhases] = {"start", "save cycle", "debugger exchange", "stop"};

// The entries whose real implementation can fail on a handle the module holds open. The others
// cannot fail that way: they have no result, are queries, or fail only on a null or closed
// handle (after stopPLC), which the wrong-state tests cover.
bool can_fail(TvtEntry e) {
    switch (e) {
        case TvtEntry::sem_create:
        case TvtEntry::timer_create:
        case TvtEntry::timer_set:
        case TvtEntry::thread_create:
        case TvtEntry::file_open:
        case TvtEntry::file_read:
        case TvtEntry::file_write:
        case TvtEntry::file_seek:
        case TvtEntry::file_flush:
        case TvtEntry::file_close:
        case TvtEntry::file_rename:
        case TvtEntry::mem_alloc:
            return true;
        default:
            return false;
    }
}

std::vector<TvtEntry> fallible_entries() {
    std::vector<TvtEntry> out;
    for (int i = 0; i < kTvtEntryCount; ++i) {
        if (can_fail(static_cast<TvtEntry>(i))) out.push_back(static_cast<TvtEntry>(i));
    }
    return out;
}

using Counts = std::array<int64_t, kTvtEntryCount>;

Counts counts_now() {
    Counts c{};
    for (int i = 0; i < kTvtEntryCount; ++i) c[i] = tvt_calls(static_cast<TvtEntry>(i));
    return c;
}

struct Fault {
    TvtEntry entry;
    int64_t use;  // 1 = the entry's first call in the run
};

// What one run saw.
struct Life {
    Counts at[kPhases + 1] = {};  // calls made before each phase and after the last, run-relative
    int start_result = -1;
    bool retaining = false;  // the start kept the identity: saves happen
    bool save_cycle_ran = false;
    bool sampled = false;
    std::string out, err;
    std::vector<std::string> warnings;  // level-1 log messages of the run
    bool fault_hit = false;
};

std::string log_message(uint8_t level, uint32_t index) {
    char buf[256];
    uint32_t tick, sec, nsec;
    const uint32_t n = GetLogMessage(level, index, buf, sizeof buf, &tick, &sec, &nsec);
    std::string s(buf, n < sizeof buf ? n : sizeof buf);
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

uint16_t marker() {
    return iec_get(RES0__INSTANCE0.LEVEL_IN);
}

void set_marker(uint16_t g) {
    iec_relaxed_store(RES0__INSTANCE0.LEVEL_IN.value, g);
}

class FaultMatrix : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        tvt_install();
        open_handles_install();
        PLC_ID = id_;
        retain_all_variables();
        for (uint32_t i = 0; i < kLevelIn; ++i) marker_at_ += TypeCodeSize(dbgvardsc[i].type);
        for (const DebugVarDesc& d : tv_debug::table()) data_size_ += TypeCodeSize(d.type);
    }
    void TearDown() override {
        open_handles_uninstall();
        tvt_uninstall();
        PLC_ID = nullptr;
        ScratchDirTest::TearDown();
    }

    // The generation a retain file holds when it is complete and of this build; none otherwise.
    std::optional<uint16_t> generation_in(const char* path) const {
        const auto bytes = read_file(path);
        if (!bytes) return std::nullopt;
        const auto parsed = parse_retain_file(*bytes, identity_, data_size_);
        if (!parsed) return std::nullopt;
        return static_cast<uint16_t>(parsed->data[marker_at_] | parsed->data[marker_at_ + 1] << 8);
    }
    // What a start would restore: the current file when complete, else the backup.
    std::optional<uint16_t> restorable() const {
        if (auto g = generation_in(rb_file)) return g;
        return generation_in(rb_file_bckp);
    }
    // The newest complete generation on disk.
    int newest_on_disk() const {
        const auto a = generation_in(rb_file), b = generation_in(rb_file_bckp);
        return std::max(a ? *a : -1, b ? *b : -1);
    }

    // A fresh directory whose files a clean earlier run left: generation 1 under both names.
    void seed() {
        const auto sub = std::filesystem::path(dir()) / std::to_string(++runs_);
        std::filesystem::create_directory(sub);
        std::filesystem::current_path(sub);
        // Forward only: the time of the last save outlives a run.
        tvt_clock_set(clock_ += 100000, 0);
        ASSERT_EQ(startPLC(0, 0), 0);
        set_marker(1);
        ASSERT_TRUE(tvt_timer_fire_and_wait());
        stopPLC();
        ASSERT_EQ(generation_in(rb_file), 1);
        ASSERT_EQ(generation_in(rb_file_bckp), 1);
        ASSERT_EQ(open_handles(), OpenHandles{});
    }

    // The host's exchange: trace LEVEL_IN and force OUT_A under the debug section, take one
    // sample, release it, then clear the registrations and switch debugging off again.
    void exchange(Life& r) {
        static const IEC_BOOL kTrue = 1;
        suspendDebug(0);
        RegisterDebugVariable(kOutA, &kTrue);
        RegisterDebugVariable(kLevelIn, nullptr);
        resumeDebug();
        if (!tvt_timer_fire_and_wait()) return;
        // The sample was signalled in that cycle; a reader on a thread of its own, so that a
        // missing sample fails the run instead of hanging it (the stop wakes the reader).
        std::atomic<bool> done{false};
        Bytes sample;
        std::thread reader([&] {
            uint32_t tick = 0, size = 0;
            uint8_t* buffer = nullptr;
            if (GetDebugData(&tick, &size, &buffer) == 0 && buffer) {
                sample.assign(buffer, buffer + size);
                FreeDebugData();
            }
            done.store(true);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done.load()) stopPLC();  // wakes the reader; the run's checks then fail
        reader.join();
        const uint16_t g = marker();
        r.sampled = sample == Bytes{1, static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8)};
        suspendDebug(0);
        ResetDebugVariables();
        resumeDebug();
        suspendDebug(1);
    }

    // One life of the PLC in a seeded directory, with the fault armed from its start. Checks
    // what every run must keep, whatever failed; returns what it saw for the caller's checks.
    Life live(std::optional<Fault> fault, const std::string& label) {
        Life r;
        seed();
        if (HasFatalFailure()) return r;
        const Bytes seed_current = *read_file(rb_file), seed_backup = *read_file(rb_file_bckp);
        const Counts base = counts_now();
        auto mark = [&](int phase) {
            const Counts now = counts_now();
            for (int i = 0; i < kTvtEntryCount; ++i) r.at[phase][i] = now[i] - base[i];
        };
        const uint32_t warnings_before = GetLogCount(1);
        if (fault) tvt_fail(fault->entry, fault->use, kCode);
        int last_complete = 1;

        CaptureStdout();
        CaptureStderr();
        r.start_result = startPLC(0, 0);
        r.retaining = retain_info.retain_size > 0;
        if (r.start_result == 0) {
            EXPECT_TRUE(tvt_timer_wait_for_waiter()) << label;
        }
        mark(kSave);
        const uint16_t restored = marker();
        EXPECT_GE(newest_on_disk(), last_complete) << label << ", after the start";

        set_marker(2);
        tvt_clock_advance_ms(2000);
        r.save_cycle_ran = tvt_timer_fire_and_wait();
        mark(kExchange);
        const bool save_faulted = fault && fault_in(r, *fault, kSave);
        if (r.save_cycle_ran && r.retaining && !save_faulted) {
            EXPECT_EQ(generation_in(rb_file), 2) << label << ": a clean save after the fault";
            last_complete = 2;
        }
        EXPECT_GE(newest_on_disk(), last_complete) << label << ", after the save cycle";

        if (r.save_cycle_ran) {
            exchange(r);
            // Between cycles nobody holds a lock.
            EXPECT_EQ(tvt_sem_count(debug_sem), 1) << label << ": debug section left taken";
            EXPECT_EQ(tvt_sem_count(python_sem), 1) << label << ": Python lock left taken";
        }
        mark(kStop);

        set_marker(3);
        stopPLC();
        mark(kPhases);
        r.out = GetCapturedStdout();
        r.err = GetCapturedStderr();
        const bool stop_faulted = fault && fault_in(r, *fault, kStop);
        if (r.start_result == 0 && r.retaining && !stop_faulted) {
            EXPECT_EQ(generation_in(rb_file), 3) << label << ": the last cycle's save";
            last_complete = 3;
        }
        EXPECT_GE(newest_on_disk(), last_complete) << label << ", after the stop";
        if (!r.retaining) {
            EXPECT_EQ(read_file(rb_file), seed_current) << label << ": files touched";
            EXPECT_EQ(read_file(rb_file_bckp), seed_backup) << label << ": files touched";
        }
        // Whatever failed in the restore, the run started from one complete generation.
        if (r.start_result == 0 && r.retaining) {
            EXPECT_EQ(restored, 1) << label << ": the restore at the start";
        }

        r.fault_hit = fault && !tvt_failure_pending(fault->entry);
        if (fault) tvt_fail(fault->entry, 0, 0);
        for (uint32_t i = warnings_before; i < GetLogCount(1); ++i) {
            r.warnings.push_back(log_message(1, i));
        }

        // Nothing left behind.
        EXPECT_EQ(open_handles(), OpenHandles{}) << label << ": a handle or block left open";
        EXPECT_EQ(tvt_threads_running(), 0) << label;
        EXPECT_EQ(pthread_mutex_trylock(&Atomic64CS.mutex), 0) << label << ": Atomic64CS left held";
        pthread_mutex_unlock(&Atomic64CS.mutex);

        // The next clean start restores the newest complete generation, never the defaults.
        const std::optional<uint16_t> expected = restorable();
        EXPECT_TRUE(expected) << label << ": no complete generation left";
        const uint32_t before_check = GetLogCount(1);
        CaptureStdout();
        EXPECT_EQ(startPLC(0, 0), 0) << label;
        if (expected) {
            EXPECT_EQ(marker(), *expected) << label << ": the next start's restore";
        }
        EXPECT_EQ(GetLogCount(1), before_check) << label << ": the next start found no valid file";
        stopPLC();
        EXPECT_EQ(GetCapturedStdout(), "") << label;
        EXPECT_EQ(open_handles(), OpenHandles{}) << label;
        std::filesystem::current_path(dir());
        return r;
    }

    // The phase in which the fault's call falls, by the run's own counts.
    static bool fault_in(const Life& r, const Fault& f, int phase) {
        const int e = static_cast<int>(f.entry);
        return r.at[phase][e] < f.use && f.use <= r.at[phase + 1][e];
    }

    char id_[17] = "5441564F52494E31";
    Bytes identity_{0x54, 0x41, 0x56, 0x4F, 0x52, 0x49, 0x4E, 0x31};
    uint32_t marker_at_ = 0;
    uint32_t data_size_ = 0;
    static inline int64_t clock_ = 1700000000;  // over the tests of one process too
    int runs_ = 0;
};

// The clean life every faulty one departs from: it starts, saves, samples and stops, and
// prints the matrix of the uses of every entry that can fail, by phase.
TEST_F(FaultMatrix, CleanRunStartsSavesSamplesStopsAndShowsWhereEachEntryIsUsed) {
    const Life r = live(std::nullopt, "clean run");
    EXPECT_EQ(r.start_result, 0);
    EXPECT_TRUE(r.retaining);
    EXPECT_TRUE(r.save_cycle_ran);
    EXPECT_TRUE(r.sampled);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.warnings.empty());

    std::string table = "\nentry            start  save-cycle  exchange  stop   total\n";
    for (TvtEntry e : fallible_entries()) {
        const int i = static_cast<int>(e);
        char line[128];
        std::snprintf(line, sizeof line, "%-16s %6lld %11lld %9lld %5lld %7lld\n",
                      tvt_entry_name(e), static_cast<long long>(r.at[1][i] - r.at[0][i]),
                      static_cast<long long>(r.at[2][i] - r.at[1][i]),
                      static_cast<long long>(r.at[3][i] - r.at[2][i]),
                      static_cast<long long>(r.at[4][i] - r.at[3][i]),
                      static_cast<long long>(r.at[4][i]));
        table += line;
    }
    std::printf("%s", table.c_str());
    RecordProperty("matrix", table);
}

class FaultAtEveryUse : public FaultMatrix, public testing::WithParamInterface<TvtEntry> {};

// What the module reports for a failure of `f` in `phase` of the start.
struct Report {
    int start_result = 0;
    std::string out, err;
    std::vector<std::string> warnings;
};

Report expected_report(const Fault& f, int phase) {
    static const char* const kSemaphores[] = {"debug_sem", "debug_wait_sem", "python_sem",
                                              "python_wait_sem"};
    const std::string code = std::to_string(kCode);
    Report want;
    switch (f.entry) {
        case TvtEntry::sem_create:
            want.start_result = 1;
            if (f.use <= 4) {
                want.out = std::string("startPLC CreateSemaphore ") + kSemaphores[f.use - 1] +
                           " error: " + code + "\n";
            }
            break;
        case TvtEntry::timer_create:
            want.start_result = 1;
            want.out = "CreateWaitableTimer failed (" + code + ")\n";
            break;
        case TvtEntry::timer_set:
            want.start_result = 1;
            want.out = "SetWaitableTimer failed (" + code + ")\n";
            break;
        case TvtEntry::thread_create:
            want.start_result = 1;
            want.out = "startPLC CreateThread failed (" + code + ")\n";
            break;
        case TvtEntry::mem_alloc:
            want.warnings = {"RETAIN disabled: out of memory"};
            break;
        case TvtEntry::file_open:
            // At the start it is the check of a file, which falls back silently; in a cycle it
            // is the creation of the current file.
            if (phase != kStart) want.err = "Failed to create retain file : retain_buffer_file\n";
            break;
        default:
            break;
    }
    return want;
}

TEST_P(FaultAtEveryUse, ReportsAsContractedLeavesNothingOpenAndKeepsTheLastCompleteGeneration) {
    const TvtEntry entry = GetParam();
    const Life clean = live(std::nullopt, "clean run");
    ASSERT_FALSE(HasFailure());
    const int64_t uses = clean.at[kPhases][static_cast<int>(entry)];
    for (int64_t use = 1; use <= uses; ++use) {
        const Fault f{entry, use};
        int phase = kStart;
        while (!(clean.at[phase][static_cast<int>(entry)] < use &&
                 use <= clean.at[phase + 1][static_cast<int>(entry)])) {
            ++phase;
        }
        const std::string label = std::string(tvt_entry_name(entry)) + " use " +
                                  std::to_string(use) + " (" + kPhaseNames[phase] + ")";
        const Life r = live(f, label);
        EXPECT_TRUE(r.fault_hit) << label << ": the call never came";
        const Report want = expected_report(f, phase);
        EXPECT_EQ(r.start_result, want.start_result) << label;
        if (entry == TvtEntry::sem_create && use > 4) {
            EXPECT_NE(r.out.find(std::to_string(kCode)), std::string::npos) << label;
        } else {
            EXPECT_EQ(r.out, want.out) << label;
        }
        EXPECT_EQ(r.err, want.err) << label;
        EXPECT_EQ(r.warnings, want.warnings) << label;
        // A start that succeeded still samples: the fault did not leak into the exchange.
        if (r.start_result == 0) {
            EXPECT_TRUE(r.sampled) << label;
        }
        if (HasFailure()) break;  // one use's report is enough to diagnose
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, FaultAtEveryUse, testing::ValuesIn(fallible_entries()),
                         [](const testing::TestParamInfo<TvtEntry>& p) {
                             return std::string(tvt_entry_name(p.param));
                         });

}  // namespace
