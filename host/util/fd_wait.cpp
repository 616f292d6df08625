/*
 * Lets one thread block on a descriptor while another can end the wait through an eventfd. The
 * eventfd is never read, so a single wake also ends later waits.
 */
#include "host/util/fd_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/errors.h"

namespace tavorin {

FdWait::FdWait(const char* what) : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (event_ < 0)
        throw RuntimeFailure(std::string(what) +
                             ": cannot create a wake-up: " + std::strerror(errno));
}

FdWait::~FdWait() {
    ::close(event_);
}

FdWait::Ready FdWait::wait(int fd, std::chrono::milliseconds timeout) const {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout.count() < 0;
    // A fixed deadline lets a wait interrupted by a signal resume with the time left instead of
    // starting over.
    const auto deadline = Clock::now() + (forever ? Clock::duration::zero() : timeout);
    pollfd watched[2] = {{event_, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        int ms = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
        }
        // The eventfd comes first in the array, so a count of 1 leaves out a negative descriptor.
        const int ready = ::poll(watched, fd < 0 ? 1 : 2, ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Ready::failed;  // EFAULT/EINVAL/ENOMEM: nothing a retry mends
        // Tested before the descriptor, so a steady stream of input cannot hide a wake.
        if (watched[0].revents != 0) return Ready::woken;
        if (ready == 0) return Ready::timeout;
        return Ready::readable;
    }
}

void FdWait::wake() {
    const uint64_t one = 1;
    // An eventfd counter write only fails on overflow, which no number of wakes can reach.
    [[maybe_unused]] const ssize_t written = ::write(event_, &one, sizeof one);
}

}  // namespace tavorin
