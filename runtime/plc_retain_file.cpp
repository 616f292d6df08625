// The retain file's identity and its start-up check: which of the two files, if any, may be
// restored. A file is accepted only when it is complete (CRC), of this build (identity) and
// of this build's retain size (stored size and file length).
#include <cstdio>
#include <cstring>

#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"
#include "runtime/plc_retain.h"

const char rb_file[] = "retain_buffer_file";
const char rb_file_bckp[] = "retain_buffer_file.bak";
RetainInfo retain_info;
TvFile* retain_buffer;
uint32_t retain_size;

static constexpr uint32_t kCrcResidue = 0x2144DF1Cu;

static uint32_t header_crc_of(uint32_t size, uint32_t hash_size, const uint8_t* hash) {
    uint8_t head[8];
    retain_put_le32(head, size);
    retain_put_le32(head + 4, hash_size);
    return GenerateCRC32Sum(hash, hash_size, GenerateCRC32Sum(head, sizeof head, 0));
}

static void release_identity(void) {
    tv_platform->mem_free(retain_info.hash);
    retain_info.hash = nullptr;
    retain_info.hash_size = 0;
}

// One pair of PLC_ID converted as "%02X" converts it, but on a NUL-terminated copy of the two
// characters alone, so that skipped whitespace or a sign never reaches into the next pair. A
// pair that does not convert gives 0.
static uint8_t decode_pair(const char* pair) {
    const char copy[3] = {pair[0], pair[1], '\0'};
    unsigned int value = 0;
    if (std::sscanf(copy, "%02X", &value) != 1) value = 0;
    return static_cast<uint8_t>(value);
}

void InitRetain(void) {
    // A start that follows another without a stop must not lose the earlier identity.
    release_identity();
    const uint32_t size = GetRetainSize();
    const char* id = PLC_ID;
    const size_t id_length = id ? std::strlen(id) : 0;
    const uint32_t hash_size = static_cast<uint32_t>(id_length / 2);

    auto* hash = static_cast<uint8_t*>(tv_platform->mem_alloc(hash_size));
    if (hash == nullptr && hash_size > 0) {
        // Without the identity no file can be checked or written: this run behaves as if
        // nothing were retained and leaves the files on disk for the next start.
        retain_info = RetainInfo{0, 0, nullptr, 8, header_crc_of(0, 0, nullptr)};
        static const char kMessage[] = "RETAIN disabled: out of memory";
        LogMessage(1, kMessage, sizeof kMessage);
        return;
    }
    for (uint32_t i = 0; i < hash_size; ++i) hash[i] = decode_pair(id + 2 * i);
    retain_info =
        RetainInfo{size, hash_size, hash, hash_size + 8, header_crc_of(size, hash_size, hash)};
}

void CleanupRetain(void) {
    release_identity();
    // A start whose tick thread never ran a cycle leaves the restore stream open.
    if (retain_buffer != nullptr) {
        tv_platform->file_close(retain_buffer);
        retain_buffer = nullptr;
    }
}

// CRC-32 and length of everything from the stream's position on. 0 on a read error: a read
// that fails without reaching the end leaves the end-of-file indicator clear, and waiting for
// it would never end.
static int crc_to_end(TvFile* stream, uint64_t* length) {
    uint8_t block[256];
    uint32_t crc = 0;
    uint64_t total = 0;
    while (!tv_platform->file_eof(stream)) {
        const size_t got = tv_platform->file_read(block, 1, sizeof block, stream);
        crc = GenerateCRC32Sum(block, static_cast<uint32_t>(got), crc);
        total += got;
        if (got < sizeof block && !tv_platform->file_eof(stream)) return 0;
    }
    *length = total;
    return crc == kCrcResidue;
}

int CheckFileCRC(TvFile* stream) {
    uint64_t length = 0;
    return crc_to_end(stream, &length);
}

int CheckFilehash(void) {
    TvFile* f = retain_buffer;
    tv_platform->file_rewind(f);
    if (tv_platform->file_seek(f, 4, SEEK_SET) != 0) return 0;
    uint8_t word[4];
    // A file that ends early is rejected; no byte that was not read is compared.
    if (tv_platform->file_read(word, sizeof word, 1, f) != 1) return 0;
    if (retain_get_le32(word) != retain_info.hash_size) return 0;
    for (uint32_t i = 0; i < retain_info.hash_size; ++i) {
        uint8_t byte;
        if (tv_platform->file_read(&byte, 1, 1, f) != 1) return 0;
        if (byte != retain_info.hash[i]) return 0;
    }
    return 1;
}

// The stored retain size and the file's length must be this build's: a file of another size
// would be restored into the wrong places, or read past its end.
static int check_file_size(uint64_t length) {
    TvFile* f = retain_buffer;
    tv_platform->file_rewind(f);
    uint8_t word[4];
    if (tv_platform->file_read(word, sizeof word, 1, f) != 1) return 0;
    const uint32_t stored = retain_get_le32(word);
    return stored == retain_info.retain_size &&
           length == 12ull + retain_info.hash_size + retain_info.retain_size;
}

int CheckRetainFile(const char* path) {
    retain_buffer = tv_platform->file_open(path, "rb");
    if (retain_buffer == nullptr) return 0;
    uint64_t length = 0;
    // The identity is compared only when the CRC is right, so every byte it reads exists.
    if (crc_to_end(retain_buffer, &length) && CheckFilehash() && check_file_size(length)) return 1;
    tv_platform->file_close(retain_buffer);
    retain_buffer = nullptr;
    return 0;
}

int CheckRetainBuffer(void) {
    retain_buffer = nullptr;
    if (retain_info.retain_size == 0) return 1;
    if (CheckRetainFile(rb_file)) {
        retain_note_startup_file(true);
        return 1;
    }
    retain_note_startup_file(false);
    return CheckRetainFile(rb_file_bckp);
}

void retain_close_restore_file(void) {
    if (retain_buffer != nullptr) tv_platform->file_close(retain_buffer);
    retain_buffer = nullptr;
}

int retain_fall_back_to_backup(void) {
    retain_close_restore_file();
    retain_note_startup_file(false);
    return CheckRetainFile(rb_file_bckp);
}

uint32_t GetRetainSize(void) {
    retain_size = 0;
    __for_each_variable_do(GetRetainSizeIterator);
    return retain_size;
}
