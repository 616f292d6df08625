// host/web/static_files.h
// The page's files, read once at start from the directory installed with the service (or the
// build tree's copy), so that serving never touches the file system and serves nothing else.
// Read-only after load: any thread.
#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace tavorin {

struct StaticFile {
    std::string content;
    std::string mime;
};

class StaticFiles {
  public:
    // Throws RuntimeFailure when the directory has no index.html.
    static StaticFiles load(const std::filesystem::path& root);
    // "/app.js" -> the file; null when there is none.
    const StaticFile* find(const std::string& url_path) const;

    // The default directory: web/ next to the binary (build tree), else
    // ../share/tavorin-plc/web of it (installed).
    static std::filesystem::path default_root();

  private:
    std::map<std::string, StaticFile> files_;
};

}  // namespace tavorin
