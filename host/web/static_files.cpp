/*
 * Loads the page's files into memory once and answers lookups by URL path from that map, with no
 * file access per request. load walks the root directory, keys each file it accepts by "/" plus
 * its path below the root, and stores its bytes with a type chosen by extension. find needs an
 * exact, case-sensitive match of the whole path; the map from "/" to the index page is the
 * caller's work.
 */
#include "host/web/static_files.h"

#include <fstream>
#include <sstream>

#include "host/errors.h"
#include "host/module/installation.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

std::string mime_of(const fs::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The extension includes its dot and is the last one: "app.min.js" gives ".js". Case counts,
    // so ".JS" falls to the octet-stream default.
    const auto it = types.find(p.extension().string());
    return it == types.end() ? "application/octet-stream" : it->second;
}

// The page is a handful of small files; this keeps a mistaken --web-root from being read whole.
constexpr std::size_t kMostFiles = 200;
constexpr std::uintmax_t kLargestFile = 4u << 20;

}  // namespace

StaticFiles StaticFiles::load(const fs::path& root) {
    if (!fs::is_regular_file(root / "index.html"))
        throw RuntimeFailure("web debugger page not found: " + (root / "index.html").string());
    StaticFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.file_size() > kLargestFile) continue;
        // The directory walk has no fixed order, so in a larger tree which 200 files are kept can
        // vary.
        if (files.files_.size() >= kMostFiles) break;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // Appended: "/" + std::string trips GCC 12's false -Wrestrict at -O3 (GCC bug 105329).
        std::string url = "/";
        url += fs::relative(entry.path(), root).generic_string();
        files.files_[url] = StaticFile{content.str(), mime_of(entry.path())};
    }
    return files;
}

const StaticFile* StaticFiles::find(const std::string& url_path) const {
    const auto it = files_.find(url_path);
    return it == files_.end() ? nullptr : &it->second;
}

fs::path StaticFiles::default_root() {
    const fs::path exe = executable_dir();
    if (fs::is_directory(exe / "web")) return exe / "web";
    return (exe / ".." / "share" / "tavorin-plc" / "web").lexically_normal();
}

}  // namespace tavorin
