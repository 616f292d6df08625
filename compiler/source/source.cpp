// compiler/source/source.cpp
#include "compiler/source/source.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavorin::stc {

// Stores source texts and finds their lines. load() reads a file's bytes and hands them to add(),
// which records where each line starts; line() cuts its view between two neighbouring starts, the
// last line ending at the end of the text.
std::string_view SourceFile::line(uint32_t n) const {
    if (n == 0 || n > line_starts.size()) return {};
    const std::size_t begin = line_starts[n - 1];
    std::size_t end = n < line_starts.size() ? line_starts[n] : text.size();
    // The break itself belongs to no line: "\n", "\r\n" or a lone "\r".
    if (end > begin && text[end - 1] == '\n') --end;
    if (end > begin && text[end - 1] == '\r') --end;
    return std::string_view(text).substr(begin, end - begin);
}

FileId SourceManager::add(std::string name, std::string text) {
    SourceFile f;
    f.name = std::move(name);
    f.text = std::move(text);
    f.line_starts.push_back(0);
    for (std::size_t i = 0; i < f.text.size(); ++i) {
        if (f.text[i] == '\n') f.line_starts.push_back(static_cast<uint32_t>(i + 1));
    }
    // A final line break opens no line of its own.
    if (f.line_starts.size() > 1 && f.line_starts.back() == f.text.size()) f.line_starts.pop_back();
    files_.push_back(std::move(f));
    return static_cast<FileId>(files_.size() - 1);
}

FileId SourceManager::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(err));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        const int err = errno;
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(err));
    }
    return add(path.string(), std::move(text).str());
}

}  // namespace tavorin::stc
