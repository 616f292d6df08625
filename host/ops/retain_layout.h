// host/ops/retain_layout.h
// What the loaded build of the module retains and how it lays the values out in its retain
// file, learned from the module itself; and the report of a state directory's retain files
// that `tavorin-plc retain show` prints and a cold start logs.
//
// retain_layout: the thread that starts the PLC, while the PLC does not run (it runs the
// configuration's init, as startPLC does). The rest: any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/module/catalog.h"
#include "host/module/module.h"
#include "host/ops/retain_file.h"

namespace tavorin {

struct RetainedVariable {
    const Variable* variable;
    std::size_t offset;  // in the data area
    std::size_t size;    // the full type size (a STRING: 127 bytes, whatever its length)
};

struct RetainLayout {
    uint32_t retain_size = 0;  // R as the module computes it
    std::vector<RetainedVariable> variables;
    Crc32 crc;  // the module's GenerateCRC32Sum
    // The data area as the configuration's init leaves it: each variable's initial value, for
    // a new retain file that cannot carry everything from an old one.
    std::vector<uint8_t> initial;
};

// Throws RuntimeFailure when the module lacks an export this needs or disagrees with the
// description about the number of variables or the retain size.
RetainLayout retain_layout(const Module& module, const Catalog& catalog);
// Whether the module has the exports retain_layout needs (a stand-in for tests may not).
bool retain_layout_available(const Module& module);

// "LEVEL_IN=95, SPARE_1=0" for the values of a restorable file.
std::string retained_values_text(const RetainLayout& layout, const RetainFileState& file);

// The full report: both files, which one the next warm start restores, the identities, and
// the values decoded by name.
std::string retain_report(const std::filesystem::path& state_dir, const RetainLayout& layout,
                          const RetainExpectation& expected, const RetainDirectoryState& state);

// A cold start: logs each file that exists (with its values when it would have been restored)
// to standard error, then removes both. Throws RuntimeFailure when a file cannot be removed.
void discard_retain_files(const std::filesystem::path& state_dir, const RetainLayout& layout,
                          const RetainExpectation& expected);

}  // namespace tavorin
