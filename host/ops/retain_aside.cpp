/*
 * Prepares the state directory for a start when its retain files may come from another build, and
 * brings such files back on request. A start inspects the directory, renames foreign files into
 * new directories in groups of equal identity and size, and can build a new file from one group's
 * values with the help of the layout JSON that an earlier start saved. That JSON is overwritten
 * last, because until then it may still describe the older files. Listing and restoring work on
 * the same directories, and progress is collected as text lines for the caller.
 */
#include "host/ops/retain_aside.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "host/errors.h"
#include "host/ops/state_dir.h"

namespace tavorin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kPrefixDigits = 12;
constexpr std::size_t kLargestLayoutFile = 16 * 1024 * 1024;

// Reads four bytes, lowest first: 53 01 00 00 in hex gives 83 + 1 * 256 = 339. The cast through
// unsigned char keeps a byte of 0x80 or more from being sign-extended. The caller must have
// checked that four bytes exist at that position.
uint32_t le32(const std::string& bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A complete file's identity and data area, when its header and length agree.
struct RawRetainFile {
    std::string identity;  // hex
    uint32_t retain_size = 0;
    std::string data;
};
std::optional<RawRetainFile> read_raw(const fs::path& file) {
    const std::string bytes = read_state_file(file, kLargestRetainFile);
    if (bytes.size() < kRetainHeaderBytes + kRetainCrcBytes) return std::nullopt;
    const uint32_t size = le32(bytes, 0);
    const uint32_t id_length = le32(bytes, 4);
    // The sum is formed in 64 bits, so huge length fields cannot wrap round to the real size. With
    // an identity of 2 bytes and 10 retained bytes, the file must have 8 + 2 + 10 + 4 = 24 bytes.
    // The exact match is also what keeps the span and the substr below within the buffer.
    if (uint64_t{kRetainHeaderBytes} + id_length + size + kRetainCrcBytes != bytes.size())
        return std::nullopt;
    RawRetainFile raw;
    raw.identity = hex_of(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + kRetainHeaderBytes, id_length));
    raw.retain_size = size;
    raw.data = bytes.substr(kRetainHeaderBytes + id_length, size);
    return raw;
}

std::string identity_of(const RetainFileState& file) {
    return file.identity ? hex_of(*file.identity) : std::string();
}

// A directory for files of `identity` that does not exist yet: retain-<prefix>, else
// retain-<prefix>-2, -3, ...
fs::path new_aside_dir(const fs::path& state_dir, const std::string& identity) {
    const std::string prefix =
        identity.empty() ? std::string("unknown") : identity.substr(0, kPrefixDigits);
    // mkdir itself is the test for a free name: it creates the directory or fails with EEXIST, so
    // nothing can slip in between a check and the creation. For an identity that begins
    // 0123456789abcdef, the names tried are retain-0123456789ab, then retain-0123456789ab-2. Any
    // other error has to end the loop, since a higher number would not cure it.
    for (int n = 1;; ++n) {
        std::string name = "retain-";
        name += prefix;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        const fs::path dir = state_dir / name;
        if (::mkdir(dir.c_str(), 0750) == 0) return dir;
        if (errno != EEXIST) {
            throw RuntimeFailure("cannot create " + dir.string() + ": " + std::strerror(errno));
        }
    }
}

void move_file(const fs::path& from, const fs::path& to) {
    // rename silently replaces an existing target file, so the target name must be free. Callers
    // ensure this by moving into a new directory, or into the state directory after its retain
    // files were moved out.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw RuntimeFailure("cannot move " + from.string() + " to " + to.string() + ": " +
                             std::strerror(errno));
    }
}

std::string names_text(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// The files of one group share identity and retain size, so a single layout can describe them all.
// The layout is set only when the layout JSON moved along with them; carry_values dereferences it
// unchecked and must be given only such a group.
struct MovedGroup {
    fs::path dir;
    std::string identity;
    std::vector<std::string> files;  // file names, current first
    std::optional<StoredLayout> layout;
};

// Step 1: the complete files the module would reject, by identity and retain size; `all`
// moves every retain file there is (a restore makes room).
std::vector<MovedGroup> move_foreign_files(const fs::path& state_dir,
                                           const RetainExpectation& expected, const Crc32& crc,
                                           bool all, std::vector<std::string>& lines) {
    const RetainDirectoryState state = inspect_retain_directory(state_dir, expected, crc);
    std::optional<StoredLayout> stored;
    // A damaged layout file costs the chance to carry values but must not stop the files from
    // being moved, so it is logged and treated as absent.
    try {
        stored = read_layout_file(state_dir / kLayoutFileName);
    } catch (const RuntimeFailure& e) {
        lines.push_back(std::string("ignoring ") + e.what());
    }
    std::map<std::pair<std::string, uint32_t>, MovedGroup> groups;
    for (const RetainFileState* file : {&state.current, &state.backup}) {
        if (!file->exists) continue;
        // An incomplete file does not count as foreign and stays in place unless all is set. A
        // complete one is foreign when its identity or its size differs from what this build
        // expects.
        const bool foreign = file->complete && !file->restorable();
        if (!foreign && !all) continue;
        // The size belongs to the key because files of one identity but different retain sizes
        // cannot share a layout. A file that yields no identity is grouped under the empty text
        // and ends up in a retain-unknown directory.
        const std::pair key{identity_of(*file), file->retain_size.value_or(0)};
        groups[key].identity = key.first;
        groups[key].files.push_back(file->path.filename().string());
    }
    std::vector<MovedGroup> moved;
    bool layout_taken = false;
    for (auto& [key, group] : groups) {
        group.dir = new_aside_dir(state_dir, group.identity);
        for (const std::string& name : group.files) move_file(state_dir / name, group.dir / name);
        std::string line = "moved " + names_text(group.files) + " (identity " +
                           (group.identity.empty() ? "unknown" : group.identity) + ") aside to " +
                           group.dir.string();
        // One layout file exists, so at most one group can take it. Both identity and size must
        // agree, because a layout of another build would make carry_values copy from the wrong
        // offsets.
        if (stored && !layout_taken && stored->identity == group.identity &&
            stored->retain_size == key.second) {
            move_file(state_dir / kLayoutFileName, group.dir / kLayoutFileName);
            group.layout = stored;
            layout_taken = true;
            line += " with its " + std::string(kLayoutFileName);
        } else {
            line += "; its layout is unknown";
        }
        lines.push_back(line);
        moved.push_back(std::move(group));
    }
    return moved;
}

// Step 2 from one group of moved files.
void carry_values(const fs::path& state_dir, const RetainLayout& layout,
                  const std::string& identity, const MovedGroup& group,
                  std::vector<std::string>& lines) {
    std::optional<RawRetainFile> source;
    std::string source_name;
    // The current file comes before the backup in the list, so the backup serves only when the
    // current one is unreadable or does not match. The CRC is not computed again: a start moves
    // only files that inspection found complete.
    for (const std::string& name : group.files) {
        try {
            auto raw = read_raw(group.dir / name);
            if (raw && raw->identity == group.identity &&
                raw->retain_size == group.layout->retain_size) {
                source = std::move(raw);
                source_name = name;
                break;
            }
        } catch (const RuntimeFailure& e) {
            lines.push_back(std::string("cannot carry from ") + e.what());
        }
    }
    if (!source) {
        lines.push_back("nothing carried from " + group.dir.string() +
                        ": no complete file matches its layout");
        return;
    }
    // Starting from the initial values means that a variable not carried already has its proper
    // bytes. The resize pads with zeros or cuts, so that the data area has exactly the length
    // announced in the header.
    std::string data(layout.initial.begin(), layout.initial.end());
    data.resize(layout.retain_size, '\0');
    std::vector<std::string> carried;
    std::vector<std::string> initial;
    for (const RetainedVariable& r : layout.variables) {
        const auto old =
            std::find_if(group.layout->variables.begin(), group.layout->variables.end(),
                         [&](const StoredLayout::Entry& e) { return e.path == r.variable->path; });
        if (old != group.layout->variables.end() && old->type == r.variable->type_name &&
            old->size == r.size && old->offset + old->size <= source->data.size()) {
            // The value is copied as raw bytes, which is why type name and size must agree while
            // the offset may differ. A 4-byte variable at old offset 8 and new offset 20 has old
            // bytes 8 to 11 written over new bytes 20 to 23. Equal lengths keep the data area from
            // shifting, so the offsets of the other variables stay valid.
            data.replace(r.offset, r.size, source->data, old->offset, old->size);
            carried.push_back(r.variable->name);
        } else {
            initial.push_back(r.variable->name);
        }
    }
    const std::vector<uint8_t> id = identity_bytes(identity);
    std::string file;
    put_le32(file, layout.retain_size);
    put_le32(file, static_cast<uint32_t>(id.size()));
    file.append(id.begin(), id.end());
    file += data;
    // The CRC is worked out from the text as it stands before these four bytes are appended, so it
    // covers header, identity and data but not itself.
    put_le32(file,
             layout.crc(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), 0));
    write_state_file(state_dir / kRetainFile, file);
    lines.push_back("new " + std::string(kRetainFile) + " from " + group.dir.string() + "/" +
                    source_name + ": carried " + names_text(carried) +
                    "; initial: " + names_text(initial));
}

// Which file the module will restore, and why the others are not.
void report_restore(const RetainDirectoryState& state, std::vector<std::string>& lines) {
    const RetainFileState* restored = state.restored();
    std::string rejected;
    for (const RetainFileState* file : {&state.current, &state.backup}) {
        if (!file->exists || file == restored) continue;
        if (restored == &state.current) continue;  // the backup is not even opened
        rejected += (rejected.empty() ? "" : "; ") + file->path.filename().string() +
                    " rejected: " + file->describe();
    }
    // With a bad current file and a good backup, the line reads "retain_buffer_file rejected: ...;
    // restoring retain_buffer_file.bak". When neither file exists, no line is added.
    if (restored) {
        lines.push_back((rejected.empty() ? "" : rejected + "; ") + "restoring " +
                        restored->path.filename().string());
    } else if (!rejected.empty()) {
        lines.push_back(rejected + "; starting from the initial values");
    }
}

}  // namespace

std::string layout_json_text(const std::string& identity, const RetainLayout& layout) {
    json variables = json::array();
    for (const RetainedVariable& r : layout.variables) {
        // Path, type and size are what a later build compares to recognize a variable; the offset
        // tells it where the value lies in the old file.
        variables.push_back({{"path", r.variable->path},
                             {"type", r.variable->type_name},
                             {"size", r.size},
                             {"offset", r.offset}});
    }
    const json j = {
        {"identity", identity}, {"retain_size", layout.retain_size}, {"variables", variables}};
    return j.dump(1) + "\n";
}

std::optional<StoredLayout> read_layout_file(const fs::path& file) {
    struct stat st {};
    // Only ENOENT counts as no layout. After any other lstat error the read is still attempted, so
    // that a file that is there but out of reach is not taken for a missing one.
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    const std::string text = read_state_file(file, kLargestLayoutFile);
    try {
        // A missing key or a value of the wrong type throws from at or get just as bad syntax does
        // from parse. One handler turns them all into RuntimeFailure, the type that callers catch
        // to go on without a layout.
        const json j = json::parse(text);
        StoredLayout layout;
        layout.identity = j.at("identity").get<std::string>();
        layout.retain_size = j.at("retain_size").get<uint32_t>();
        for (const json& v : j.at("variables")) {
            layout.variables.push_back(
                {v.at("path").get<std::string>(), v.at("type").get<std::string>(),
                 v.at("size").get<std::size_t>(), v.at("offset").get<std::size_t>()});
        }
        return layout;
    } catch (const json::exception&) {
        throw RuntimeFailure(file.string() + ": not a retained layout of tavorin-plc");
    }
}

std::vector<std::string> prepare_retain_start(const fs::path& state_dir, const RetainLayout& layout,
                                              const std::string& identity, bool cold) {
    std::vector<std::string> lines;
    const RetainExpectation expected{layout.retain_size, identity_bytes(identity)};
    const std::vector<MovedGroup> moved =
        move_foreign_files(state_dir, expected, layout.crc, false, lines);
    if (cold) {
        discard_retain_files(state_dir, layout, expected);
    } else if (!moved.empty() && layout.retain_size > 0) {
        // The directory is inspected again because the moves have changed it. If a restorable file
        // remains, it is already in this build's layout and takes precedence; carrying would
        // overwrite the current file.
        const RetainDirectoryState own = inspect_retain_directory(state_dir, expected, layout.crc);
        // At most one group received the layout file, so the first match is the only one.
        const auto known = std::find_if(moved.begin(), moved.end(),
                                        [](const MovedGroup& g) { return g.layout.has_value(); });
        if (own.restored() != nullptr) {
            lines.push_back("nothing carried: this build's own " +
                            own.restored()->path.filename().string() + " is restored");
        } else if (known == moved.end()) {
            lines.push_back("nothing carried: the layout of the files moved aside is unknown");
        } else {
            carry_values(state_dir, layout, identity, *known, lines);
        }
    }
    // This also happens on a cold start and when nothing is retained, so that the next start finds
    // a layout that belongs to this build.
    write_state_file(state_dir / kLayoutFileName, layout_json_text(identity, layout));
    if (layout.retain_size > 0 && !cold) {
        // A fresh inspection is needed here, since carry_values may just have written the file
        // that will be restored.
        report_restore(inspect_retain_directory(state_dir, expected, layout.crc), lines);
    }
    return lines;
}

std::vector<AsideDirectory> aside_directories(const fs::path& state_dir,
                                              const RetainExpectation& expected, const Crc32& crc) {
    std::vector<AsideDirectory> dirs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state_dir, ec)) {
        const std::string name = entry.path().filename().string();
        // is_directory follows symbolic links, so the separate is_symlink test is what skips a
        // link to a directory. The rfind with position 0 is a prefix test.
        if (name.rfind("retain-", 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec))
            continue;
        AsideDirectory d;
        d.path = entry.path();
        try {
            // A bad layout file leaves the identity empty, and the header of a retain file
            // supplies it below. Catching per directory and per file keeps one damaged entry from
            // hiding the rest of the list.
            if (const auto stored = read_layout_file(d.path / kLayoutFileName)) {
                d.identity = stored->identity;
                d.layout_known = true;
            }
        } catch (const RuntimeFailure&) {
        }
        for (const char* file : {kRetainFile, kRetainBackup}) {
            try {
                const RetainFileState s = inspect_retain_file(d.path / file, expected, crc);
                if (!s.exists) continue;
                d.files.push_back(file);
                if (d.identity.empty()) d.identity = identity_of(s);
                d.restorable = d.restorable || s.restorable();
            } catch (const RuntimeFailure&) {
                d.files.push_back(std::string(file) + " (unreadable)");
            }
        }
        dirs.push_back(std::move(d));
    }
    // Directory iteration has no defined order, so sorting gives the report a stable one.
    std::sort(dirs.begin(), dirs.end(),
              [](const AsideDirectory& a, const AsideDirectory& b) { return a.path < b.path; });
    return dirs;
}

std::string aside_report(const std::vector<AsideDirectory>& dirs) {
    if (dirs.empty()) return "no retain files kept aside\n";
    std::string out = "kept aside (tavorin-plc retain restore DIR brings one back):\n";
    for (const AsideDirectory& d : dirs) {
        out += "  " + d.path.filename().string() + "  identity " +
               (d.identity.empty() ? "unknown" : d.identity) + ", " + names_text(d.files) +
               (d.layout_known ? ", layout known" : ", layout unknown") +
               (d.restorable ? "  <- of this build" : "") + "\n";
    }
    return out;
}

std::vector<std::string> restore_aside(const fs::path& state_dir, const std::string& dir,
                                       const RetainLayout& layout, const std::string& identity) {
    // A bare name is looked up in the state directory. Text with a slash is made absolute and
    // normalized first, so /s/retain-a/../retain-b becomes /s/retain-b before its parent is
    // compared with the state directory.
    const fs::path path = fs::path(dir).is_absolute() || dir.find('/') != std::string::npos
                              ? fs::absolute(dir).lexically_normal()
                              : state_dir / dir;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        path.parent_path() != state_dir || path.filename().string().rfind("retain-", 0) != 0) {
        throw BadInput(dir + " is not a directory of retain files aside in " + state_dir.string() +
                       " (see tavorin-plc retain show)");
    }
    const RetainExpectation expected{layout.retain_size, identity_bytes(identity)};
    std::vector<std::string> files;
    std::string theirs;
    for (const char* file : {kRetainFile, kRetainBackup}) {
        const RetainFileState s = inspect_retain_file(path / file, expected, layout.crc);
        if (!s.exists) continue;
        if (s.restorable()) files.push_back(file);
        if (theirs.empty() && s.identity) theirs = identity_of(s);
    }
    if (files.empty()) {
        throw BadInput(path.string() + " holds no retain file of this module (identity " +
                       identity + ", " + std::to_string(layout.retain_size) + " bytes retained)" +
                       (theirs.empty() ? "" : ": its files are of " + theirs) + "; not restored");
    }
    std::vector<std::string> lines;
    // Nothing has been changed up to here, so a refused request leaves the directory as it was.
    // Passing true moves this build's own files out as well, which preserves the values being
    // replaced and frees both names for the renames that follow.
    move_foreign_files(state_dir, expected, layout.crc, true, lines);
    for (const std::string& file : files) move_file(path / file, state_dir / file);
    write_state_file(state_dir / kLayoutFileName, layout_json_text(identity, layout));
    std::error_code ec;
    // The retain files are already back in place, so an error while tidying up does not fail the
    // restore. The directory goes only when it is empty; a file that was not restorable keeps it.
    fs::remove(path / kLayoutFileName, ec);
    if (fs::is_empty(path, ec)) fs::remove(path, ec);
    lines.push_back("restored " + names_text(files) + " from " + path.string());
    return lines;
}

}  // namespace tavorin
