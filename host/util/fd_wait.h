// host/util/fd_wait.h
// One thread's wait on a descriptor that another thread can cut short: poll() on the
// descriptor and on an eventfd that wake() makes readable for good. The receiving loops of
// UDP sync and the Modbus acceptor wait so, and stop by wake() then joining their thread.
#pragma once
#include <chrono>

namespace tavorin {

class FdWait {
  public:
    // Throws RuntimeFailure naming `what` when no eventfd can be had.
    explicit FdWait(const char* what);
    ~FdWait();
    FdWait(const FdWait&) = delete;
    FdWait& operator=(const FdWait&) = delete;

    enum class Ready { readable, woken, timeout, failed };
    // Waits until `fd` is readable (or has an error or its end), wake() was called or
    // `timeout` passed (negative: no timeout). A negative `fd` waits for the wake-up alone.
    // Interrupted waits are resumed with the time left; `failed` only for an error a retry
    // cannot mend. The waiting thread.
    Ready wait(int fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) const;
    // Any thread; from then on every wait() returns `woken` at once. Never blocks.
    void wake();

  private:
    int event_ = -1;
};

}  // namespace tavorin
