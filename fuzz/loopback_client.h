// A client of the servers that a fuzz target runs on loopback: one connection per input.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// A loopback connection to `port`; -1 when none could be made for five seconds (a full backlog
// clears in far less). The connection is closed with a reset, so that hundreds of thousands of
// inputs leave no TIME_WAIT behind to exhaust the local ports.
inline int connect_loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
        const int error = errno;
        close(fd);
        errno = error;
        usleep(10000);
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

// Sends `request`, half-closes, and reads the answer until the server closes, `limit` passes or
// nothing arrives for `idle` (a live stream goes on until the client leaves); at most 1 MiB.
// Nothing when no connection could be made (errno says why).
inline std::optional<std::string> exchange(int port, const std::string& request,
                                           std::chrono::milliseconds limit,
                                           std::chrono::milliseconds idle) {
    const int fd = connect_loopback(port);
    if (fd < 0) return std::nullopt;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before reading everything
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (answer.size() < (1u << 20)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min(left, idle).count())) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}
