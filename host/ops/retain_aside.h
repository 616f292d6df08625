// host/ops/retain_aside.h
// Retain files of another build kept aside instead of being overwritten, and the values
// carried from them into a new layout.
//
// The module restores only a file of its own identity and retain size, and its first saves
// replace whatever else is there. So before every start the service:
//  1. moves every complete retain file that the module would reject (another identity, or
//     another retain size) into STATE_DIR/retain-<first 12 hex of its identity>/ (a new
//     directory each time, never one that exists), with STATE_DIR/retain_layout.json when that
//     describes those files;
//  2. when files were moved, their layout is known and this build has no file of its own to
//     restore, writes a new retain file for this build: every retained variable whose path,
//     type and size still exist keeps its value, the others get their initial values;
//  3. writes STATE_DIR/retain_layout.json: this build's identity and retained layout.
// Each step is reported in lines for the log. `retain show` lists the directories aside and
// `retain restore DIR` brings one back when its identity is the module's.
//
// Main thread, while the PLC does not run (the state directory is locked).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/ops/retain_file.h"
#include "host/ops/retain_layout.h"

namespace tavorin {

inline constexpr const char* kLayoutFileName = "retain_layout.json";

// retain_layout.json as it was written.
struct StoredLayout {
    struct Entry {
        std::string path;
        std::string type;
        std::size_t size = 0;
        std::size_t offset = 0;
    };
    std::string identity;  // lower-case hex
    uint32_t retain_size = 0;
    std::vector<Entry> variables;
};

std::string layout_json_text(const std::string& identity, const RetainLayout& layout);
// Nothing when the file is missing; RuntimeFailure when it is unreadable or not a layout.
std::optional<StoredLayout> read_layout_file(const std::filesystem::path& file);

// Steps 1 to 3 above; `cold` discards this build's own files after step 1 and skips step 2.
// Returns the lines to log. Throws RuntimeFailure when a file cannot be moved or written.
std::vector<std::string> prepare_retain_start(const std::filesystem::path& state_dir,
                                              const RetainLayout& layout,
                                              const std::string& identity, bool cold);

struct AsideDirectory {
    std::filesystem::path path;
    std::string identity;  // from its layout file, else from a file's header; "" unknown
    bool layout_known = false;
    std::vector<std::string> files;  // retain files in it
    bool restorable = false;         // holds a file the given build would restore
};
std::vector<AsideDirectory> aside_directories(const std::filesystem::path& state_dir,
                                              const RetainExpectation& expected, const Crc32& crc);

// `retain show`'s lines about them.
std::string aside_report(const std::vector<AsideDirectory>& dirs);

// Brings the files of `dir` (a name in the state directory or a path) back as the current
// retain files, moving whatever retain files are there aside first. BadInput when `dir` is
// not a directory aside or holds no file this build restores (another identity). Returns the
// lines to print.
std::vector<std::string> restore_aside(const std::filesystem::path& state_dir,
                                       const std::string& dir, const RetainLayout& layout,
                                       const std::string& identity);

}  // namespace tavorin
