// Crash safety of the retain file with real processes: a child runs the PLC from the library
// with every variable retained and changing, and is killed with SIGKILL at a random moment,
// again and again in the same directory. Before every new start the test works out on its own
// (zlib's CRC, the file format) which file the start must restore, and the child's report of
// what it restored must match that file exactly. Once a first save has completed, some file
// must always be valid and a start must never fall back to the defaults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/debug_description.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kIdentity = {0x54, 0x41, 0x56, 0x4F, 0x52, 0x49, 0x4E, 0x31};  // "5441564F52494E31"
constexpr uint32_t kRetainSize = 135;

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

std::optional<Bytes> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The data area of a file a start would accept, or nothing.
std::optional<Bytes> valid_data(const std::filesystem::path& p) {
    const auto b = read_file(p);
    if (!b || b->size() != 12 + kIdentity.size() + kRetainSize) return std::nullopt;
    const auto n = static_cast<uInt>(b->size() - 4);
    if (crc32(0L, b->data(), n) != le32(*b, n)) return std::nullopt;
    if (le32(*b, 0) != kRetainSize || le32(*b, 4) != kIdentity.size()) return std::nullopt;
    if (!std::equal(kIdentity.begin(), kIdentity.end(), b->begin() + 8)) return std::nullopt;
    return Bytes(b->begin() + 8 + static_cast<long>(kIdentity.size()), b->end() - 4);
}

// Where each variable's value lies in the data area when all are retained.
struct DataLayout {
    std::vector<size_t> at;
    std::vector<size_t> size;
};

DataLayout data_layout() {
    DataLayout l;
    size_t next = 0;
    for (const DescribedVariable& v : load_debug_description(debug_description_path())) {
        l.at.push_back(next);
        l.size.push_back(static_cast<size_t>(v.size));
        next += static_cast<size_t>(v.size);
    }
    return l;
}

unsigned uint_at(const Bytes& data, const DataLayout& l, size_t index) {
    return data[l.at[index]] | unsigned{data[l.at[index] + 1]} << 8;
}

Bytes bytes_at(const Bytes& data, const DataLayout& l, size_t index) {
    return Bytes(data.begin() + static_cast<long>(l.at[index]),
                 data.begin() + static_cast<long>(l.at[index] + l.size[index]));
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output
};

// However the test leaves a run (a failed ASSERT returns at once), the child does not outlive
// it: left running, it would keep the test's standard error open and ctest would wait for it
// for ever.
struct Reaper {
    Child& child;
    ~Reaper() {
        if (child.pid > 0) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
        if (child.out >= 0) close(child.out);
    }
};

struct RemoveDir {
    std::filesystem::path dir;
    ~RemoveDir() { std::filesystem::remove_all(dir); }
};

Child spawn(const std::filesystem::path& dir, int run, const char* mode) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string number = std::to_string(run);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(5);
        execl(RETAIN_KILL_CHILD, RETAIN_KILL_CHILD, number.c_str(), mode,
              static_cast<char*>(nullptr));
        _exit(6);
    }
    close(fds[1]);
    return Child{pid, fds[0]};
}

// One line of the child's output, within a generous time.
std::optional<std::string> read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

struct Report {
    unsigned level_in = 0, spare[3] = {0, 0, 0}, warnings = 0;
};

std::optional<Report> parse_report(const std::string& line) {
    std::istringstream in(line);
    std::string word, warn;
    Report r;
    in >> word >> r.level_in >> r.spare[0] >> r.spare[1] >> r.spare[2] >> warn >> r.warnings;
    if (!in || word != "restored" || warn != "warnings") return std::nullopt;
    return r;
}

}  // namespace

TEST(RetainKill, RandomKillsNeverLoseTheLastCompleteGeneration) {
    char pattern[] = "/tmp/tavorin_kill_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const RemoveDir remove_dir{dir};
    const DataLayout layout = data_layout();
    ASSERT_EQ(layout.at.size(), 47u);

    constexpr int kKills = 200;
    std::mt19937 rng(20261222);
    int kills = 0, from_current = 0, from_backup = 0, defaults = 0;
    bool saved_once = false;
    std::optional<Bytes> previous_now;  // TOF0.NOW of the generation restored last

    for (int run = 0; run <= kKills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto current = valid_data(dir / "retain_buffer_file");
        const auto backup = valid_data(dir / "retain_buffer_file.bak");
        const std::optional<Bytes>& expected = current ? current : backup;
        if (saved_once) {
            ASSERT_TRUE(expected) << "no complete generation left after a kill";
        }

        const bool final_run = run == kKills;
        Child child = spawn(dir, run, final_run ? "final" : "kill");
        const Reaper reaper{child};
        ASSERT_GT(child.pid, 0);
        const auto line = read_line(child.out);
        ASSERT_TRUE(line) << "the child did not report its start";
        const auto report = parse_report(*line);
        ASSERT_TRUE(report) << *line;

        if (!expected) {
            EXPECT_EQ(report->warnings, 1u) << "defaults used, and said so";
            EXPECT_EQ(report->level_in, 0u);
            ++defaults;
        } else {
            EXPECT_EQ(report->warnings, 0u) << "fell back to the defaults";
            EXPECT_EQ(report->level_in, uint_at(*expected, layout, 4));
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(report->spare[k], uint_at(*expected, layout, 5 + k));
            }
            // One generation is one cycle's values: the three timers took NOW from the same
            // PLC time, and generations never go back.
            const Bytes now0 = bytes_at(*expected, layout, 16);
            EXPECT_EQ(now0, bytes_at(*expected, layout, 26));
            EXPECT_EQ(now0, bytes_at(*expected, layout, 36));
            if (previous_now) {
                EXPECT_GE(le32(now0, 0) * 1000ull + le32(now0, 4) / 1000000,
                          le32(*previous_now, 0) * 1000ull + le32(*previous_now, 4) / 1000000);
            }
            previous_now = now0;
            ++(current ? from_current : from_backup);
        }

        int status = 0;
        if (final_run) {
            const auto stopped = read_line(child.out);
            EXPECT_EQ(stopped, "stopped");
            if (!stopped) kill(child.pid, SIGKILL);  // a stop that hangs fails, not the run
            waitpid(child.pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
            ++kills;
        }
        child.pid = -1;
        close(child.out);
        child.out = -1;
        if (valid_data(dir / "retain_buffer_file") || valid_data(dir / "retain_buffer_file.bak")) {
            saved_once = true;
        }
        if (HasFatalFailure()) break;
    }
    std::printf("kills %d, restores from the current file %d, from the backup %d, defaults %d\n",
                kills, from_current, from_backup, defaults);
    RecordProperty("kills", kills);
    RecordProperty("restores_current", from_current);
    RecordProperty("restores_backup", from_backup);
    RecordProperty("defaults", defaults);
    EXPECT_EQ(kills, kKills);
}
