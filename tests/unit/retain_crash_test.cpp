// Crash safety of the save, deterministically: the fault layer interrupts a save at a chosen
// file call, either failing that call (the run goes on) or ending the "process" there (nothing
// after it reaches the disk), and a new start then has to restore a complete generation.
//
// A "process" here is one start of the retain store in this test process: the program's init
// with retain TRUE, __init_debug, some cycles (__publish_debug, each a save), and an end that
// frees what the process held. Every generation g writes its own pattern into all 47 retained
// variables, so a restore shows exactly which generation it brought back, or a mixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "debugger/plc_debugger.h"
#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"
#include "runtime/plc_retain.h"
#include "tests/support/retain_fault_layer.h"
#include "tests/support/retain_files.h"

namespace {

Bytes generation(int g) {
    Bytes b(135);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(g * 131 + i * 29 + 7);
    b[0] = static_cast<uint8_t>(g);
    b[1] = static_cast<uint8_t>(g >> 8);
    return b;
}

// The places of a save at which an interruption is tried, named by what has reached the disk.
enum class Point { rename, create, header, mid_values, crc_seek, crc_write, flush, close };
const Point kPoints[] = {Point::rename,   Point::create,    Point::header, Point::mid_values,
                         Point::crc_seek, Point::crc_write, Point::flush,  Point::close};

const char* point_name(Point p) {
    switch (p) {
        case Point::rename:
            return "rename";
        case Point::create:
            return "create";
        case Point::header:
            return "header";
        case Point::mid_values:
            return "middle of the values";
        case Point::crc_seek:
            return "seek before the CRC";
        case Point::crc_write:
            return "CRC";
        case Point::flush:
            return "flush";
        case Point::close:
            return "close";
    }
    return "?";
}

// Index of the call at point p in one save's calls; -1 when the save has no such call.
int point_index(const std::vector<FileCall>& calls, Point p) {
    int first_write = -1, last_write = -1, last_seek = -1, last_close = -1, writes = 0;
    int rename = -1, create = -1, flush = -1, mid = -1;
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
        const std::string& n = calls[i].name;
        if (n == "rename" && rename < 0) rename = i;
        if (n == "open" && calls[i].mode == "wb+" && create < 0) create = i;
        if (n == "flush" && flush < 0) flush = i;
        if (n == "seek") last_seek = i;
        if (n == "close") last_close = i;
        if (n == "write") {
            if (first_write < 0) first_write = i;
            last_write = i;
            if (++writes == 25) mid = i;  // header, identity, then the 23rd value
        }
    }
    switch (p) {
        case Point::rename:
            return rename;
        case Point::create:
            return create;
        case Point::header:
            return first_write;
        case Point::mid_values:
            return mid;
        case Point::crc_seek:
            return last_seek;
        case Point::crc_write:
            return last_write;
        case Point::flush:
            return flush;
        case Point::close:
            return last_close;
    }
    return -1;
}

// Where a fault strikes: the nth call (from 1) of a file entry within the save.
struct Place {
    TvtEntry entry;
    int64_t nth;
};

// The place of call `index` of a save's calls.
Place place_of(const std::vector<FileCall>& calls, int index) {
    Place p{calls[index].entry, 0};
    for (int i = 0; i <= index; ++i) p.nth += calls[i].entry == p.entry;
    return p;
}

struct Fault {
    FaultKind kind;
    Place place;
};

struct SavePlan {
    std::optional<Fault> fault;
};

struct ProcessPlan {
    std::vector<SavePlan> saves;
};

std::string describe(FaultKind k) {
    return k == FaultKind::end ? "end" : "fail";
}

class RetainCrash : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        tvt_install();
        // The clock only moves forward, also over several tests run in one process (the time
        // of the last save outlives a test).
        static int64_t epoch = 1700000000;
        tvt_clock_set(epoch += 1000000, 0);
        fault_layer_install();
        PLC_ID = id_;
        retain_all_variables();
        defaults_ = table_values();
    }
    void TearDown() override {
        fault_layer_uninstall();
        tvt_uninstall();
        PLC_ID = nullptr;
        ScratchDirTest::TearDown();
    }

    // Which generation the variables hold: 0 the defaults, -1 anything else.
    int held_generation() const {
        const Bytes now = table_values();
        if (now == defaults_) return 0;
        for (int g : attempted_) {
            if (now == generation(g)) return g;
        }
        return -1;
    }

    // A new process starts: the restore must bring back a complete generation, never an older
    // one than the last save that completed, nor than the one the previous start restored.
    int start_process(const std::string& where) {
        const uint32_t warnings = GetLogCount(1);
        retain_all_variables();
        __init_debug();
        const int g = held_generation();
        EXPECT_NE(g, -1) << where << ": restored a mixture";
        EXPECT_GE(g, latest_complete_) << where << ": lost the last complete save";
        EXPECT_GE(g, previous_restore_) << where << ": went back behind the previous restore";
        EXPECT_EQ(GetLogCount(1), warnings + (g == 0 ? 1 : 0)) << where;
        previous_restore_ = g;
        return g;
    }

    void end_process() {
        CleanupRetain();  // what the process held in memory is gone; its files stay
        fault_layer_disarm();
        fault_layer_revive();
    }

    struct SaveResult {
        std::vector<FileCall> calls;
        bool fault_missed = false;  // the fault lay past the save's last call
    };

    // One cycle that saves generation g.
    SaveResult save(int g, std::optional<Fault> fault) {
        attempted_.insert(g);
        set_table_values(generation(g));
        tvt_clock_advance_ms(2000);
        fault_layer_reset_record();
        if (fault) fault_layer_arm(fault->kind, fault->place.entry, fault->place.nth);
        __publish_debug();
        SaveResult r;
        r.fault_missed = fault_layer_pending();
        const bool interrupted = (fault && !r.fault_missed) || fault_layer_ended();
        fault_layer_disarm();
        if (!interrupted) latest_complete_ = g;
        r.calls = fault_layer_calls();
        return r;
    }

    struct RunResult {
        std::vector<FileCall> wanted_calls;  // of the save asked for
        bool all_faults_hit = true;          // false when a fault lay past its save's calls
    };

    // Runs the plan in a fresh directory of its own, then starts once more to check the
    // result.
    RunResult run(const std::vector<ProcessPlan>& plan, const std::string& label,
                  int want_process = -1, int want_save = -1) {
        const std::filesystem::path sub = std::filesystem::path(dir()) / std::to_string(++runs_);
        std::filesystem::create_directory(sub);
        std::filesystem::current_path(sub);
        attempted_.clear();
        latest_complete_ = previous_restore_ = 0;
        int g = 1;
        RunResult result;
        for (size_t p = 0; p < plan.size(); ++p) {
            start_process(label + ", start " + std::to_string(p + 1));
            for (size_t s = 0; s < plan[p].saves.size(); ++s) {
                const std::optional<Fault>& fault = plan[p].saves[s].fault;
                SaveResult r = save(g++, fault);
                if (fault && r.fault_missed) result.all_faults_hit = false;
                if (static_cast<int>(p) == want_process && static_cast<int>(s) == want_save) {
                    result.wanted_calls = r.calls;
                }
                if (fault_layer_ended()) break;
            }
            end_process();
        }
        start_process(label + ", final start");
        end_process();
        std::filesystem::current_path(dir());
        std::filesystem::remove_all(sub);
        return result;
    }

    // The calls of save (process, save_no) of the plan, from a run of the plan with the faults
    // of that save and of every later one removed.
    std::vector<FileCall> calls_of(std::vector<ProcessPlan> plan, int process, int save_no) {
        for (size_t i = 0; i < plan.size(); ++i) {
            for (size_t s = 0; s < plan[i].saves.size(); ++s) {
                if (static_cast<int>(i) > process ||
                    (static_cast<int>(i) == process && static_cast<int>(s) >= save_no)) {
                    plan[i].saves[s].fault.reset();
                }
            }
        }
        return run(plan, "locating", process, save_no).wanted_calls;
    }

    // The place of point p in save (process, save_no) of the plan; none when the save has no
    // such call.
    std::optional<Place> locate(const std::vector<ProcessPlan>& plan, int process, int save_no,
                                Point p) {
        const std::vector<FileCall> calls = calls_of(plan, process, save_no);
        const int index = point_index(calls, p);
        if (index < 0) return std::nullopt;
        return place_of(calls, index);
    }

    // A save of generation g that ends in the middle of the values.
    std::vector<FileCall> run_save_until_middle(int g) {
        fault_layer_arm(FaultKind::end, TvtEntry::file_write, 25);
        auto r = save(g, std::nullopt);
        EXPECT_TRUE(fault_layer_ended());
        return r.calls;
    }
    static int fault_layer_count_in(const std::vector<FileCall>& calls, const char* name) {
        int n = 0;
        for (const FileCall& c : calls) n += c.name == name;
        return n;
    }

    char id_[17] = "5441564F52494E31";
    Bytes identity_{0x54, 0x41, 0x56, 0x4F, 0x52, 0x49, 0x4E, 0x31};
    Bytes defaults_;
    std::set<int> attempted_;
    int latest_complete_ = 0;
    int previous_restore_ = 0;
    int runs_ = 0;
};

// The save that is interrupted follows: no complete save at all; a start that accepted the
// current file; a save of the same run that completed.
struct History {
    const char* name;
    std::vector<ProcessPlan> before;  // processes before the one with the interrupted save
    int saves_before_in_process;      // complete saves in that process before the interrupted one
};

const History kHistories[] = {
    {"first save ever", {}, 0},
    {"after a start that restored the current file", {ProcessPlan{{SavePlan{}}}}, 0},
    {"after a complete save in the same run", {ProcessPlan{{SavePlan{}}}}, 1},
};

}  // namespace

TEST_F(RetainCrash, EveryCallOfASaveInterruptedOnceStillRestoresACompleteGeneration) {
    for (const History& h : kHistories) {
        std::vector<ProcessPlan> plan = h.before;
        plan.push_back(ProcessPlan{std::vector<SavePlan>(h.saves_before_in_process + 1)});
        const int process = static_cast<int>(plan.size()) - 1;
        const std::vector<FileCall> calls = calls_of(plan, process, h.saves_before_in_process);
        for (FaultKind kind : {FaultKind::end, FaultKind::fail}) {
            int tried = 0;
            for (int n = 0; n < static_cast<int>(calls.size()); ++n) {
                plan.back().saves.back().fault = Fault{kind, place_of(calls, n)};
                const RunResult r =
                    run(plan, std::string(h.name) + ", " + describe(kind) + " at call " +
                                  std::to_string(n) + " (" + calls[n].name + ")");
                if (HasFailure()) return;
                EXPECT_TRUE(r.all_faults_hit) << "call " << n;
                ++tried;
            }
            // header and identity, 47 values with their seeks, the CRC with its seek, flush
            // and close, the create: at least 100 calls.
            EXPECT_GE(tried, 100) << h.name;
        }
    }
}

TEST_F(RetainCrash, TwoInterruptionsInARowAcrossRestartsRestoreACompleteGeneration) {
    const std::vector<ProcessPlan> base = {ProcessPlan{{SavePlan{}}}, ProcessPlan{{SavePlan{}}},
                                           ProcessPlan{{SavePlan{}}}};
    int tried = 0;
    for (Point p1 : kPoints) {
        const std::optional<Place> at1 = locate(base, 1, 0, p1);
        ASSERT_TRUE(at1) << point_name(p1);
        for (FaultKind k1 : {FaultKind::end, FaultKind::fail}) {
            std::vector<ProcessPlan> plan = base;
            plan[1].saves[0].fault = Fault{k1, *at1};
            for (Point p2 : kPoints) {
                const std::optional<Place> at2 = locate(plan, 2, 0, p2);
                if (!at2) continue;  // no move when the current file was left incomplete
                for (FaultKind k2 : {FaultKind::end, FaultKind::fail}) {
                    plan[2].saves[0].fault = Fault{k2, *at2};
                    run(plan, describe(k1) + " at " + point_name(p1) + ", then " + describe(k2) +
                                  " at " + point_name(p2));
                    if (HasFailure()) return;
                    ++tried;
                }
            }
        }
    }
    EXPECT_GE(tried, 200);
}

TEST_F(RetainCrash, AFailedSaveThenAnInterruptedOneInTheSameRunRestoreACompleteGeneration) {
    const std::vector<ProcessPlan> base = {ProcessPlan{{SavePlan{}}},
                                           ProcessPlan{{SavePlan{}, SavePlan{}}}};
    int tried = 0;
    for (Point p1 : kPoints) {
        std::vector<ProcessPlan> plan = base;
        const std::optional<Place> at1 = locate(base, 1, 0, p1);
        ASSERT_TRUE(at1) << point_name(p1);
        plan[1].saves[0].fault = Fault{FaultKind::fail, *at1};
        for (Point p2 : kPoints) {
            const std::optional<Place> at2 = locate(plan, 1, 1, p2);
            if (!at2) continue;
            for (FaultKind k2 : {FaultKind::end, FaultKind::fail}) {
                plan[1].saves[1].fault = Fault{k2, *at2};
                run(plan, std::string("fail at ") + point_name(p1) + ", then " + describe(k2) +
                              " at " + point_name(p2));
                if (HasFailure()) return;
                ++tried;
            }
        }
    }
    EXPECT_GE(tried, 100);
}

// The sequence that loses every file when an incomplete current file is moved over the backup.
TEST_F(RetainCrash, SaveAfterARestoreFromTheBackupRewritesInPlaceAndKeepsTheBackup) {
    start_process("first start");
    save(1, std::nullopt);
    end_process();

    start_process("second start");
    const auto calls = run_save_until_middle(2);
    end_process();
    ASSERT_EQ(fault_layer_count_in(calls, "rename"), 1);
    const auto backup = read_file(rb_file_bckp);
    ASSERT_TRUE(backup && parse_retain_file(*backup, identity_, 135));

    EXPECT_EQ(start_process("third start"), 1) << "from the backup";
    const auto third = run_save_until_middle(3);
    end_process();
    EXPECT_EQ(fault_layer_count_in(third, "rename"), 0) << "the incomplete current stays in place";
    EXPECT_EQ(read_file(rb_file_bckp), backup);

    EXPECT_EQ(start_process("fourth start"), 1);
    end_process();
}
