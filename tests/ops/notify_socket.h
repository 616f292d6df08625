// A datagram socket standing in for systemd's notification socket: NOTIFY_SOCKET points at it
// while the object lives, and the test reads what the service sends.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

struct NotifySocket {
    NotifySocket() {
        char pattern[] = "/tmp/tavorin_notify_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir = pattern;
        path = dir + "/notify";
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~NotifySocket() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool ok() const { return fd >= 0; }

    // The next datagram, or nothing within the timeout.
    std::optional<std::string> next(std::chrono::milliseconds timeout) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    // Reads until a datagram containing `what` arrives or the deadline passes; `seen` gets
    // everything read.
    bool wait_for(const std::string& what, std::chrono::milliseconds deadline,
                  std::string* seen = nullptr) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const auto message = next(left);
            if (!message) return false;
            if (seen) *seen += *message + "\n";
            if (message->find(what) != std::string::npos) return true;
        }
    }

    std::string dir;
    std::string path;
    int fd = -1;
};
