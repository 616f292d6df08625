// The state directory's own files: read without following a link or waiting on a FIFO, bounded
// in size, written by rename so that a planted link is replaced and never followed; the lock
// that keeps a second service out and owns ports.json; the checks of who may write the
// directory.
#include "host/ops/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "host/errors.h"
#include "host/ops/ports_file.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Drives the state directory functions against real files in a scratch directory, and the ports
// file's JSON in memory. The fixture supplies the directory, each test plants links, FIFOs, modes
// or stale files in it, and content_of reads the results back independently of the code under
// test. The lock tests depend on scope: releasing a StateLock lets the next one in and removes the
// ports file.
std::string content_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The framework builds a new fixture for each test, so files planted by one test are not seen by
// the next.
struct StateDirTest : testing::Test {
    ScratchDir scratch{"state_dir"};
    fs::path dir() const { return scratch.path; }
};

TEST_F(StateDirTest, StateFilesAreReadOnlyWhenTheyAreSmallRegularFilesAndNotLinks) {
    std::ofstream(dir() / "target") << "secret";
    fs::create_symlink(dir() / "target", dir() / "link");
    // The FIFO has no writer, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    ASSERT_EQ(mkfifo((dir() / "fifo").c_str(), 0600), 0);
    // 2000 bytes against the limit of 1000 passed below.
    std::ofstream(dir() / "big") << std::string(2000, 'x');
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"link", "is a symbolic link, not followed"},
        {"fifo", "not a regular file"},  // and at once: the open does not wait for a writer
        {"big", "longer than 1000 bytes"},
        {"missing", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            tavorin::read_state_file(dir() / c.name, 1000);
            // Reached only if the read did not throw; without it a file wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << "read";
        } catch (const tavorin::RuntimeFailure& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The link's own target is readable by its direct path, so the refusal above was due to the
    // link and not to the content or size.
    EXPECT_EQ(tavorin::read_state_file(dir() / "target", 1000), "secret");
}

TEST_F(StateDirTest, AWriteReplacesAPlantedLinkAndLeavesItsTargetAlone) {
    std::ofstream(dir() / "target") << "kept";
    fs::create_symlink(dir() / "target", dir() / "retain_layout.json");
    tavorin::write_state_file(dir() / "retain_layout.json", "new", 0640);
    EXPECT_EQ(content_of(dir() / "target"), "kept");
    // Both checks are needed: the target kept its text, and the name now belongs to a regular
    // file, so the write replaced the link itself.
    EXPECT_FALSE(fs::is_symlink(dir() / "retain_layout.json"));
    EXPECT_EQ(content_of(dir() / "retain_layout.json"), "new");
    EXPECT_EQ(fs::status(dir() / "retain_layout.json").permissions() & fs::perms::others_all,
              fs::perms::none);
    // The new content goes through a temporary file that is renamed into place; after a successful
    // write no such name may remain.
    for (const auto& entry : fs::directory_iterator(dir())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << "left behind";
    }
}

TEST_F(StateDirTest, TheLockKeepsASecondHolderOutAndNamesTheFirst) {
    // An optional, so that the lock can be released by reset() in the middle of the test.
    std::optional<tavorin::StateLock> first;
    first.emplace(dir());
    EXPECT_EQ(content_of(dir() / "lock"), std::to_string(getpid()) + "\n");
    // Another open file description, as a second process has: flock refuses it.
    try {
        tavorin::StateLock second(dir());
        ADD_FAILURE() << "locked twice";
    } catch (const tavorin::RuntimeFailure& e) {
        EXPECT_EQ(std::string(e.what()), "state directory " + dir().string() +
                                             " is in use by process " + std::to_string(getpid()));
    }
    // The lock file must not be truncated or rewritten before the lock is held, or a refused
    // process would erase the holder's id.
    EXPECT_EQ(content_of(dir() / "lock"), std::to_string(getpid()) + "\n") << "refused, untouched";
    first.reset();
    tavorin::StateLock again(dir());  // released with the first
}

TEST_F(StateDirTest, OnlyADirectoryOthersCannotWriteIsSafe) {
    const fs::path state = dir() / "state";
    fs::create_directory(state);
    // Write access for the group is accepted, with or without the setgid bit; what decides is the
    // write bit for others.
    for (const mode_t mode : {0700, 0750, 0770, 02770}) {
        SCOPED_TRACE(mode);
        // Set by chmod, because the mode given at creation would be narrowed by the umask.
        ASSERT_EQ(chmod(state.c_str(), mode), 0);
        EXPECT_NO_THROW(tavorin::check_state_dir_safe(state));
    }
    // The sticky bit in 01777 does not excuse write access for others, and 0702 shows that this
    // bit alone is enough for a refusal.
    for (const mode_t mode : {0777, 01777, 0702}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(state.c_str(), mode), 0);
        EXPECT_THROW(tavorin::check_state_dir_safe(state), tavorin::BadInput);
    }
    ASSERT_EQ(chmod(state.c_str(), 0700), 0);
    std::ofstream(dir() / "file") << "";
    EXPECT_THROW(tavorin::check_state_dir_safe(dir() / "file"), tavorin::BadInput);
    EXPECT_NO_THROW(tavorin::check_state_dir_writable(state));
    // Control bytes, DEL and bytes above ASCII become \x escapes while the space stays. The space
    // also ends the escape in the literal: b is a hex digit and would otherwise be read as part of
    // \xff.
    EXPECT_EQ(tavorin::printable("a\x01\x7f\xff b"), "a\\x01\\x7f\\xff b");
}

TEST(PortsFile, EachEndpointSplitsIntoAddressAndPortAndAnIdleRoomIsLeftOut) {
    const nlohmann::json j = nlohmann::json::parse(tavorin::ports_json({
        {"web", "127.0.0.1:41234", "http://127.0.0.1:41234/"},
        {"modbus", "[::1]:502"},
        {"udp_sync", "[::ffff:127.0.0.1]:0"},
        {"mqtt", ""},
    }));
    EXPECT_EQ(j.at("pid"), getpid());
    // Whole objects are compared, so web must carry its url and modbus, given without one, must
    // have no url key at all.
    EXPECT_EQ(j.at("web"),
              (nlohmann::json{
                  {"address", "127.0.0.1"}, {"port", 41234}, {"url", "http://127.0.0.1:41234/"}}));
    EXPECT_EQ(j.at("modbus"), (nlohmann::json{{"address", "::1"}, {"port", 502}}));
    // The brackets are dropped and the port is taken after them, so the colons inside an IPv6
    // address do not split it.
    EXPECT_EQ(j.at("udp_sync").at("address"), "::ffff:127.0.0.1");
    EXPECT_FALSE(j.contains("mqtt"));
    // Four keys: pid, web, modbus and udp_sync. Port 0 still counts as an endpoint; only the empty
    // string is left out.
    EXPECT_EQ(j.size(), 4u);
}

TEST(PortsFile, AnEndpointWithoutANumericPortIsRefused) {
    // In turn: no colon, an empty port, a name, one above the largest port 65535, a negative
    // number, and digits with trailing text.
    for (const char* endpoint : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:http", "[::1]:65536",
                                 "127.0.0.1:-1", "127.0.0.1:80x"}) {
        SCOPED_TRACE(endpoint);
        EXPECT_THROW(tavorin::ports_json({{"web", endpoint}}), tavorin::RuntimeFailure);
    }
}

TEST_F(StateDirTest, TheLockHolderOwnsPortsJsonFromTakingTheLockToLettingGo) {
    const fs::path ports = dir() / tavorin::kPortsFileName;
    // Stands in for the file of an earlier run that ended without removing it.
    std::ofstream(ports) << R"({"pid": 1, "web": {"address": "127.0.0.1", "port": 1}})";
    {
        tavorin::StateLock lock(dir());
        EXPECT_FALSE(fs::exists(ports)) << "a dead run's ports survive the next lock";
        tavorin::write_ports_file(dir(), {{"modbus", "127.0.0.1:5020"}});
        EXPECT_EQ(nlohmann::json::parse(content_of(ports)).at("modbus").at("port"), 5020);
        // A second service refused on the same directory leaves the holder's file alone.
        EXPECT_THROW(tavorin::StateLock second(dir()), tavorin::RuntimeFailure);
        // The refused constructor must fail before it reaches the removal that a successful lock
        // performs.
        EXPECT_TRUE(fs::exists(ports));
    }
    // The inner scope has ended, so the lock's destructor has already run.
    EXPECT_FALSE(fs::exists(ports)) << "the file outlives its service";
}

}  // namespace
