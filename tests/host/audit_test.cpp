// The audit trail's own rooms, without a service: the file (torn lines, numbering, rotation)
// and the folding of repeated changes.
#include "host/audit/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "host/audit/audit_file.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tavorin;

// Parsing runs with exceptions off, so a torn line comes back as a discarded json value in its
// place instead of throwing. Empty lines are skipped, which makes an index into the result count
// written lines only.
std::vector<nlohmann::json> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

// The variable and new value are fixed, so records with a one-digit seq give lines of nearly
// identical shape; the rotation test relies on this.
AuditRecord sample_record(uint64_t seq) {
    AuditRecord r;
    r.seq = seq;
    r.time = std::chrono::system_clock::now();
    r.variable = "RES0.INSTANCE0.LEVEL_IN";
    r.new_value = "95";
    return r;
}

class AuditFileTest : public ::testing::Test {
  protected:
    ScratchDir scratch{"audit"};
    fs::path dir() const { return scratch.path; }
};

TEST_F(AuditFileTest, ALineTornByACrashIsPassedOverAndTheNextRecordStartsItsOwnLine) {
    {
        // The inner scope closes the stream, so both pieces are on disk before AuditFile reads
        // them. The second piece has no newline, leaving the file ending in mid-line as a crash
        // would.
        std::ofstream out(dir() / "audit.log");
        out << to_json(sample_record(4)).dump() << "\n"
            << R"({"seq": 5, "time": "2026-)";
    }
    AuditFile file(dir(), 1 << 20, 100);
    // The torn line names seq 5 but does not count, so numbering goes on from 4 and the append
    // below can use 5.
    EXPECT_EQ(file.last_seq(), 4u);
    EXPECT_EQ(file.take_loaded().size(), 1u);
    std::string error;
    ASSERT_TRUE(file.append(to_json(sample_record(5)).dump() + "\n", error)) << error;
    const auto lines = lines_of(dir() / "audit.log");
    ASSERT_EQ(lines.size(), 3u);
    // The torn text stays in the file as a line of its own; had the append not started a new line,
    // record 5 would be glued to it and lost as well.
    EXPECT_TRUE(lines[1].is_discarded());
    EXPECT_EQ(lines[2]["seq"], 5);
    struct stat st {};
    ASSERT_EQ(stat((dir() / "audit.log").c_str(), &st), 0);
    // The stream created this file under the process's umask, so the mode is checked on a file
    // AuditFile found rather than made. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AuditFileTest, RotatesBeforeALineWouldPassTheLimitAndNumbersOnFromBothFiles) {
    const std::string line = to_json(sample_record(1)).dump() + "\n";
    // Three lines fill the limit exactly and are still allowed; the fourth would pass it, so the
    // first three move to audit.log.1 and the fourth begins a new audit.log.
    const uint64_t limit = 3 * line.size();
    {
        AuditFile file(dir(), limit, 100);
        std::string error;
        for (uint64_t seq = 1; seq <= 4; ++seq)
            ASSERT_TRUE(file.append(to_json(sample_record(seq)).dump() + "\n", error)) << error;
    }
    EXPECT_EQ(lines_of(dir() / "audit.log.1").size(), 3u);
    EXPECT_EQ(lines_of(dir() / "audit.log").size(), 1u);
    // Reopening must read both files: audit.log alone would give the last number, 4, but only one
    // of the four records. They come back oldest first, across the file boundary.
    AuditFile again(dir(), limit, 100);
    EXPECT_EQ(again.last_seq(), 4u);
    const auto loaded = again.take_loaded();
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded.front().seq, 1u);
    EXPECT_EQ(loaded.back().seq, 4u);
}

TEST_F(AuditFileTest, ASymbolicLinkInItsPlaceIsRefusedAndItsTargetLeftAlone) {
    std::ofstream(dir() / "target") << "kept";
    fs::create_symlink(dir() / "target", dir() / "audit.log");
    try {
        AuditFile file(dir(), 1 << 20, 100);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below sees only what the constructor threw.
        FAIL() << "opened through a link";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    // Reading the target back shows that it was neither truncated nor appended to before the
    // refusal.
    std::ifstream in(dir() / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(AuditFileTest, ChangesWithinASecondFoldIntoOneRecordWithTheirCount) {
    const Catalog catalog = Catalog::load(TAVORIN_DESCRIPTION);
    // Declared before the audit, whose callback holds a reference to it, so it is destroyed after
    // the audit.
    std::vector<std::string> logged;
    Audit audit(catalog, nullptr, std::make_unique<AuditFile>(dir(), 1 << 20, 100),
                [&](const std::string& text) { logged.push_back(text); });
    const Variable& level = catalog.resolve("LEVEL_IN");
    const AuditOrigin hmi{AuditSource::modbus, "127.0.0.1:5000", 1};
    const AuditOrigin other{AuditSource::modbus, "127.0.0.2:5000", 1};
    // The first change, 0 to 1, is recorded by itself; the next four, 1 to 5, are held for
    // folding.
    for (int64_t v = 1; v <= 5; ++v)
        audit.record(hmi, AuditAction::modbus_write, level, Value{v - 1}, Value{v});
    // Another port of the same address is the same client; another address is not.
    audit.record({AuditSource::modbus, "127.0.0.1:5001", 1}, AuditAction::modbus_write, level,
                 Value{int64_t{5}}, Value{int64_t{6}});
    audit.record(other, AuditAction::modbus_write, level, Value{int64_t{6}}, Value{int64_t{7}});
    // The value it holds: nothing.
    audit.record(other, AuditAction::modbus_write, level, Value{int64_t{7}}, Value{int64_t{7}});
    audit.stop();  // writes what is folded at once
    const auto records = audit.since(0, 100);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].origin.client, "127.0.0.1:5000");
    EXPECT_EQ(std::tie(records[0].old_value, records[0].new_value, records[0].count),
              std::make_tuple(std::optional<std::string>("0"), std::optional<std::string>("1"),
                              uint64_t{1}));
    EXPECT_EQ(records[1].origin.client, "127.0.0.2:5000");
    EXPECT_EQ(records[1].count, 1u);
    // The fold keeps the first old value and the last new one: 1 to 2 up to 4 to 5 are four
    // changes, and 5 to 6 from port 5001 makes five. It comes last because it was written at the
    // stop, after the other client's record.
    EXPECT_EQ(std::tie(records[2].old_value, records[2].new_value, records[2].count),
              std::make_tuple(std::optional<std::string>("1"), std::optional<std::string>("6"),
                              uint64_t{5}));
    EXPECT_EQ(lines_of(dir() / "audit.log").size(), 3u);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[2],
              "audit 3: modbus 127.0.0.1:5000 unit 1 modbus-write RES0.INSTANCE0.LEVEL_IN 1 -> 6 "
              "(5 changes)");
}

}  // namespace
