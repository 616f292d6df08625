// Buffered file streams over stdio, handed out from a static pool: a handle used after its
// close finds an empty slot and fails instead of touching a freed FILE. The slot table is
// guarded by one mutex; a stream itself belongs to the thread that opened it.
#include <pthread.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/linux_internal.h"

struct TvFile {
    FILE* stream;  // null while the slot is free
};

namespace {

constexpr int kPoolSize = 16;

TvFile pool[kPoolSize];
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
int next_slot;

FILE* stream_of(TvFile* file) {
    if (!file) return nullptr;
    pthread_mutex_lock(&pool_lock);
    FILE* stream = file->stream;
    pthread_mutex_unlock(&pool_lock);
    return stream;
}

}  // namespace

TvFile* tv_linux_file_open(const char* path, const char* mode) {
    FILE* stream = fopen(path, mode);
    if (!stream) {
        tv_linux_set_error(errno);
        return nullptr;
    }
    pthread_mutex_lock(&pool_lock);
    for (int i = 0; i < kPoolSize; ++i) {
        int index = (next_slot + i) % kPoolSize;
        if (pool[index].stream) continue;
        pool[index].stream = stream;
        next_slot = (index + 1) % kPoolSize;
        pthread_mutex_unlock(&pool_lock);
        return &pool[index];
    }
    pthread_mutex_unlock(&pool_lock);
    fclose(stream);
    tv_linux_set_error(EMFILE);
    return nullptr;
}

size_t tv_linux_file_read(void* buffer, size_t size, size_t count, TvFile* file) {
    FILE* stream = stream_of(file);
    if (!stream) return 0;
    size_t done = fread(buffer, size, count, stream);
    if (done < count && ferror(stream)) tv_linux_set_error(errno);
    return done;
}

size_t tv_linux_file_write(const void* buffer, size_t size, size_t count, TvFile* file) {
    FILE* stream = stream_of(file);
    if (!stream) return 0;
    size_t done = fwrite(buffer, size, count, stream);
    if (done < count) tv_linux_set_error(errno);
    return done;
}

int tv_linux_file_seek(TvFile* file, long offset, int whence) {
    FILE* stream = stream_of(file);
    if (!stream) return -1;
    int rc = fseek(stream, offset, whence);
    if (rc != 0) tv_linux_set_error(errno);
    return rc;
}

void tv_linux_file_rewind(TvFile* file) {
    FILE* stream = stream_of(file);
    if (stream) rewind(stream);
}

int tv_linux_file_flush(TvFile* file) {
    FILE* stream = stream_of(file);
    if (!stream) return EOF;
    int rc = fflush(stream);
    if (rc != 0) tv_linux_set_error(errno);
    return rc;
}

int tv_linux_file_close(TvFile* file) {
    if (!file) return EOF;
    pthread_mutex_lock(&pool_lock);
    FILE* stream = file->stream;
    file->stream = nullptr;
    pthread_mutex_unlock(&pool_lock);
    if (!stream) return EOF;
    int rc = fclose(stream);
    if (rc != 0) tv_linux_set_error(errno);
    return rc;
}

int tv_linux_file_eof(TvFile* file) {
    FILE* stream = stream_of(file);
    return stream ? feof(stream) : 1;
}

int tv_linux_file_error(TvFile* file) {
    FILE* stream = stream_of(file);
    return stream ? ferror(stream) : 1;
}

int tv_linux_file_rename(const char* from, const char* to) {
    int rc = rename(from, to);
    if (rc != 0) tv_linux_set_error(errno);
    return rc;
}
