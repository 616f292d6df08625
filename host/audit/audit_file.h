// host/audit/audit_file.h
// STATE_DIR/audit.log: one JSON line per record, only ever appended to. Opened with
// O_NOFOLLOW|O_APPEND and mode 0640, so that a symbolic link planted in its place is refused
// rather than written through. Once a line would take the file past the size limit, the file
// becomes audit.log.1 (replacing the one before) and a new audit.log begins. At open the
// records of both files are read back, so that sequence numbers continue across restarts.
// One thread at a time (Audit serialises).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/audit/audit_record.h"

namespace tavorin {

class AuditFile {
  public:
    static constexpr const char* kName = "audit.log";
    // Throws RuntimeFailure naming the file when it cannot be opened (a symbolic link, no
    // permission). `keep`: how many of the last records to hand back by loaded().
    AuditFile(const std::filesystem::path& dir, uint64_t max_bytes, std::size_t keep);
    ~AuditFile();
    AuditFile(const AuditFile&) = delete;
    AuditFile& operator=(const AuditFile&) = delete;

    uint64_t last_seq() const { return last_seq_; }
    // The last records of audit.log.1 and audit.log at open, oldest first.
    std::vector<AuditRecord> take_loaded() { return std::move(loaded_); }
    // Writes one line (rotating first when it would pass the limit). False when the write
    // failed; `error` then says why.
    bool append(const std::string& line, std::string& error);

  private:
    void open();
    void load(const std::filesystem::path& file, std::size_t keep);

    std::filesystem::path path_;
    std::filesystem::path rotated_;
    uint64_t max_bytes_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t last_seq_ = 0;
    std::vector<AuditRecord> loaded_;
};

}  // namespace tavorin
