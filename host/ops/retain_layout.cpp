/*
 * Works out which variables a loaded module retains and at which byte offsets, then uses that
 * layout to describe and delete retain files. retain_layout() runs the module's init, reads the
 * flags it left, packs the retained variables one after another and checks the sum against the
 * size the module computes. The text functions slice a file's data with those same offsets and
 * decode each slice through the catalog's type. discard_retain_files() inspects the directory with
 * the layout's CRC function, logs what it finds and removes it. The layout points into the catalog
 * and calls into the module, so both must outlive it.
 */
#include "host/ops/retain_layout.h"

#include <cstdio>
#include <sstream>

#include "host/errors.h"
#include "host/module/iec_value.h"
#include "host/module/variable_flags.h"

namespace tavorin {

namespace {

constexpr int kStringBase = 16;
constexpr std::size_t kStringCellSize = 127;

// Where each variable's own storage is (a pointer cell's target, not its forced value).
std::vector<const uint8_t*> value_storage(const Module& module) {
    std::vector<const uint8_t*> found;
    for (const void* desc : module.variable_descriptors()) {
        void* real = nullptr;
        char flags = 0;
        module.debug().UnpackVar(desc, &real, &flags);
        // Null is pushed too, not skipped, so that an index here stays the index of the
        // descriptor.
        found.push_back(static_cast<const uint8_t*>(real));
    }
    return found;
}

// The retain export `name`, or RuntimeFailure naming it.
template <typename T>
T* needed(const Module& module, T* symbol, const char* name) {
    if (symbol == nullptr) {
        throw RuntimeFailure(module.path().string() + ": export " + std::string(name) + " missing");
    }
    return symbol;
}

std::size_t retained_size(const Variable& v) {
    return v.type_code % 20 == kStringBase ? kStringCellSize : v.size;
}

}  // namespace

RetainLayout retain_layout(const Module& module, const Catalog& catalog) {
    const RetainExports& exports = module.retain();
    // All three exports are looked up before config_init runs, so a module that lacks one is
    // refused before its variables are touched.
    auto* config_init = needed(module, exports.config_init, "config_init__");
    auto* get_retain_size = needed(module, exports.GetRetainSize, "GetRetainSize");
    auto* crc32 = needed(module, exports.GenerateCRC32Sum, "GenerateCRC32Sum");

    // The init gives every cell its initial flags, RETAIN among them, as the start does.
    config_init();
    const std::vector<uint8_t> flags = variable_flags(module);
    // Flags and catalog entries are matched by index alone. With different counts a flag could be
    // read for the wrong variable, so the layout is refused.
    if (flags.size() != catalog.variables().size()) {
        throw RuntimeFailure(module.path().string() + " has " + std::to_string(flags.size()) +
                             " debug variables where its description lists " +
                             std::to_string(catalog.variables().size()));
    }

    const std::vector<const uint8_t*> storage = value_storage(module);
    RetainLayout layout;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // A variable without the flag takes no room in the data area, but still uses up its index.
        if ((flags[i] & kFlagRetained) == 0) continue;
        const Variable& v = catalog.variables()[i];
        // Offsets are packed without padding: sizes 2, 127 and 4 get offsets 0, 2 and 129, and the
        // total is 133. The entry stores the address of the catalog's Variable, not a copy.
        layout.variables.push_back({&v, offset, retained_size(v)});
        offset += retained_size(v);
        // Either branch leaves layout.initial exactly offset bytes long, so the next variable's
        // bytes land at its own offset. A variable without storage counts as zeros.
        if (i < storage.size() && storage[i] != nullptr) {
            layout.initial.insert(layout.initial.end(), storage[i], storage[i] + retained_size(v));
        } else {
            layout.initial.resize(offset, 0);
        }
    }
    layout.retain_size = get_retain_size();
    // The module computes its size independently of the catalog, so a difference means that the
    // offsets above cannot be relied on to match the retain file.
    if (layout.retain_size != offset) {
        throw RuntimeFailure(module.path().string() + " retains " +
                             std::to_string(layout.retain_size) +
                             " bytes where its description gives " + std::to_string(offset));
    }
    // The lambda holds a plain function pointer into the module, so it may be called only while
    // the module stays loaded.
    layout.crc = [crc32](std::span<const uint8_t> bytes, uint32_t initial) {
        return crc32(bytes.data(), static_cast<uint32_t>(bytes.size()), initial);
    };
    return layout;
}

bool retain_layout_available(const Module& module) {
    return module.retain().complete();
}

std::string retained_values_text(const RetainLayout& layout, const RetainFileState& file) {
    std::string text;
    for (const RetainedVariable& r : layout.variables) {
        // Offsets rise along the list, so once one variable reaches past the end of the data, the
        // later ones do too.
        if (r.offset + r.size > file.data.size()) break;
        Value value;
        decode_value(*r.variable, std::span(file.data).subspan(r.offset, r.size), value);
        if (!text.empty()) text += ", ";
        text += r.variable->name + "=" + format_value(*r.variable, value);
    }
    return text;
}

std::string retain_report(const std::filesystem::path& state_dir, const RetainLayout& layout,
                          const RetainExpectation& expected, const RetainDirectoryState& state) {
    std::ostringstream out;
    const RetainFileState* restored = state.restored();
    out << "state directory: " << state_dir.string() << "\n";
    // The restored file is recognised by address: restored() is compared with the two members of
    // state, and when it is null neither is marked.
    for (const RetainFileState* file : {&state.current, &state.backup}) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-24s ", file->path.filename().c_str());
        out << line << file->describe();
        if (file == restored) out << "  <- restored by the next warm start";
        out << "\n";
    }
    out << "identity of this build: " << hex_of(expected.identity) << "\n";
    for (const RetainFileState* file : {&state.current, &state.backup}) {
        // An identity is printed only where one was read and differs; a matching one would repeat
        // the build's own line.
        if (file->identity && !file->identity_matches) {
            out << "identity of " << file->path.filename().string() << ": "
                << hex_of(*file->identity) << "\n";
        }
    }
    if (layout.variables.empty()) {
        out << "this build retains no variable: the PLC neither restores nor saves retain "
               "files\n";
        return out.str();
    }
    out << "this build retains " << layout.variables.size() << " variables (" << layout.retain_size
        << " bytes)\n";
    if (restored == nullptr) {
        out << "no file is restorable: the next warm start begins from the initial values\n";
        return out.str();
    }
    out << "values in " << restored->path.filename().string() << ":\n";
    std::size_t width = 0;
    // A first pass finds the longest path, so that the second can pad the paths to one column.
    for (const RetainedVariable& r : layout.variables)
        width = std::max(width, r.variable->path.size());
    for (const RetainedVariable& r : layout.variables) {
        Value value;
        decode_value(*r.variable, std::span(restored->data).subspan(r.offset, r.size), value);
        char line[256];
        std::snprintf(line, sizeof line, "  %-*s %-6s %s\n", static_cast<int>(width),
                      r.variable->path.c_str(), r.variable->type_name.c_str(),
                      format_value(*r.variable, value).c_str());
        out << line;
    }
    return out.str();
}

void discard_retain_files(const std::filesystem::path& state_dir, const RetainLayout& layout,
                          const RetainExpectation& expected) {
    // The directory is inspected once, before anything is removed, so the log lines for both files
    // describe the state the cold start found.
    const RetainDirectoryState state = inspect_retain_directory(state_dir, expected, layout.crc);
    for (const RetainFileState* file : {&state.current, &state.backup}) {
        if (!file->exists) continue;
        std::string line = "tavorin-plc: cold start: discarding " + file->path.string() + " (" +
                           file->describe() + ")";
        // Values are listed only for the file a warm start would have used, since another file's
        // data need not fit this layout.
        if (file == state.restored() && !layout.variables.empty()) {
            line += ": " + retained_values_text(layout, *file);
        }
        std::fprintf(stderr, "%s\n", line.c_str());
        std::error_code ec;
        // remove() also returns false for a file that is already gone, but then leaves ec clear;
        // only a real error throws. The current file goes first, so a failure there leaves the
        // backup in place.
        if (!std::filesystem::remove(file->path, ec) && ec) {
            throw RuntimeFailure("cold start: cannot remove " + file->path.string() + ": " +
                                 ec.message());
        }
    }
}

}  // namespace tavorin
