// Buffered file streams over stdio, handed out from a static pool (linux_pool.h): a handle used
// after its close finds an empty slot and fails instead of touching a freed FILE. A slot is free
// while it holds no stream; the slots are guarded by the pool lock, and a stream itself belongs
// to the thread that opened it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/linux_internal.h"
#include "platform/linux/linux_pool.h"

struct TvFile {
    FILE* stream;  // null while the slot is free
};

namespace {

TvPool<TvFile, 16> pool = TV_POOL_INITIALIZER;

FILE* stream_of(TvFile* file) {
    if (!file) return nullptr;
    pthread_mutex_lock(&pool.lock);
    FILE* stream = file->stream;
    pthread_mutex_unlock(&pool.lock);
    return stream;
}

// The open flags of the stdio modes the module uses ("rb", "wb+", ...); -1 for another mode.
int open_flags(const char* mode) {
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = 0;
            break;
        case 'w':
            flags = O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    bool plus = false;
    for (const char* m = mode + 1; *m != '\0'; ++m) {
        if (*m == '+')
            plus = true;
        else if (*m != 'b')
            return -1;
    }
    if (plus) return flags | O_RDWR;
    return flags | (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
}

// fopen without following a symlink at `path` and only onto a regular file: a link or a FIFO
// planted in the state directory must neither redirect a save onto another file nor block a
// read. O_NONBLOCK makes the open of a FIFO return at once; it is cleared before any I/O.
FILE* open_regular(const char* path, const char* mode) {
    const int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Files the PLC creates are for its own user and group (the state directory's readers).
    const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return nullptr;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (!stream) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

}  // namespace

TvFile* tv_linux_file_open(const char* path, const char* mode) {
    FILE* stream = open_regular(path, mode);
    if (!stream) {
        tv_linux_set_error(errno);
        return nullptr;
    }
    TvFile* file = tv_pool_claim(pool, [&](TvFile* slot) {
        if (slot->stream) return TvClaim::skip;
        slot->stream = stream;
        return TvClaim::taken;
    });
    if (!file) {
        fclose(stream);
        tv_linux_set_error(EMFILE);
    }
    return file;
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
    pthread_mutex_lock(&pool.lock);
    FILE* stream = file->stream;
    file->stream = nullptr;
    pthread_mutex_unlock(&pool.lock);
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
