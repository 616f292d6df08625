// compiler/source/source.h
// The texts a compilation reads and the positions every token, node and diagnostic carries.
// One SourceManager per compilation; files are never removed, so a FileId stays valid and a
// SourceLoc stays printable for the whole compilation. Single-threaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::stc {

using FileId = uint32_t;

// A position in a source: the byte offset of the first character and its 1-based line and
// column (columns count bytes). length is the number of bytes the token or node covers (0 when
// unknown), so that a caret line can underline it.
struct SourceLoc {
    FileId file = 0;
    uint32_t offset = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t length = 0;

    bool valid() const { return line != 0; }
};

struct SourceFile {
    std::string name;  // as given on the command line, or "<builtin>/TON.st" for the library
    std::string text;
    std::vector<uint32_t> line_starts;  // byte offset of each line's first character

    // The text of 1-based line n, without its line break; empty outside the file.
    std::string_view line(uint32_t n) const;
};

class SourceManager {
  public:
    // Adds a text; the caller keeps nothing else. Computes the line starts.
    FileId add(std::string name, std::string text);
    // Reads a file; throws std::runtime_error naming the path and the errno text.
    FileId load(const std::filesystem::path& path);

    const SourceFile& file(FileId id) const { return files_.at(id); }
    std::size_t size() const { return files_.size(); }

  private:
    std::vector<SourceFile> files_;
};

}  // namespace tavorin::stc
