/*
 * Redirects descriptor 1 while keeping the original output for the trace. A capture puts a pipe in
 * its place for a while, and stdout is flushed before each switch so that buffered text goes where
 * it was printed to.
 */
#include "host/service/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/errors.h"

namespace tavorin {

StandardStreams::StandardStreams() {
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    // A second duplicate, because fclose() on the trace closes its own and the destructor still
    // needs the saved one.
    const int trace_fd = saved_stdout_ < 0 ? -1 : dup(saved_stdout_);
    trace_ = trace_fd < 0 ? nullptr : fdopen(trace_fd, "w");
    if (!trace_) throw RuntimeFailure("cannot duplicate standard output for the trace");
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

StandardStreams::~StandardStreams() {
    std::fflush(stdout);
    std::fclose(trace_);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
}

void StandardStreams::begin_capture() {
    int fds[2];
    std::fflush(stdout);
    // Non-blocking, since nobody reads until end_capture(): a full pipe then fails the write
    // instead of hanging the printing thread.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // then nothing is captured
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    capture_read_ = fds[0];
}

std::string StandardStreams::end_capture() {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);  // also closes the pipe's last write end
    std::string text;
    if (capture_read_ < 0) return text;
    char chunk[512];
    ssize_t n;
    while ((n = read(capture_read_, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    close(capture_read_);
    capture_read_ = -1;
    if (!text.empty()) std::fputs(text.c_str(), stderr);
    return text;
}

}  // namespace tavorin
