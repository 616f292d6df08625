// Real-time scheduling: the thread created between before_start and after_start (the tick
// thread) inherits SCHED_FIFO at the requested priority and every other thread is back at
// SCHED_OTHER; without the privilege the request fails naming it and changes nothing.
#include "host/ops/realtime.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "host/errors.h"

namespace {

pid_t own_tid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// A thread that reports its id and waits to be let go.
struct Parked {
    std::promise<pid_t> id;
    std::promise<void> release;
    std::thread thread{[this] {
        id.set_value(own_tid());
        release.get_future().wait();
    }};
    pid_t tid = id.get_future().get();
    ~Parked() {
        release.set_value();
        thread.join();
    }
};

TEST(Realtime, TheTickThreadAloneRunsUnderFifo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (CAP_SYS_NICE) to set SCHED_FIFO";
    Parked earlier;  // a service thread started before the PLC
    tavorin::Realtime rt({10, false});
    rt.before_start();
    EXPECT_EQ(tavorin::scheduling_of(own_tid()), "SCHED_FIFO priority 10");
    Parked tick;  // what startPLC creates
    rt.after_start();
    EXPECT_EQ(rt.tick_thread(), tick.tid);
    EXPECT_EQ(rt.tick_policy(), "SCHED_FIFO priority 10");
    EXPECT_EQ(tavorin::scheduling_of(own_tid()), "SCHED_OTHER");
    EXPECT_EQ(tavorin::scheduling_of(earlier.tid), "SCHED_OTHER");
    Parked later;  // a service thread started after the PLC
    EXPECT_EQ(tavorin::scheduling_of(later.tid), "SCHED_OTHER");
}

TEST(Realtime, WithoutARequestTheTickThreadIsFoundAndLeftAlone) {
    // No thread was started before: a sanitizer's helper thread, started with the first one,
    // must not be taken for the tick thread.
    tavorin::Realtime rt({0, false});
    rt.before_start();
    Parked tick;
    rt.after_start();
    EXPECT_EQ(rt.tick_thread(), tick.tid);
    EXPECT_EQ(rt.tick_policy(), "SCHED_OTHER");
}

// Runs the request in a child that has dropped root to nobody, with no real-time or
// locked-memory allowance; the child exits 0 when the expected message came.
int refused_in_child(tavorin::RealtimeRequest request, const char* privilege) {
    const pid_t child = fork();
    if (child == 0) {
        const passwd* nobody = getpwnam("nobody");
        rlimit none{0, 0};
        if (nobody == nullptr || setrlimit(RLIMIT_RTPRIO, &none) != 0 ||
            setrlimit(RLIMIT_MEMLOCK, &none) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0) {
            _exit(3);
        }
        try {
            tavorin::Realtime rt(request);
            rt.before_start();
            _exit(4);  // granted although it should not be
        } catch (const tavorin::RuntimeFailure& e) {
            const std::string message = e.what();
            const bool unchanged = sched_getscheduler(0) == SCHED_OTHER;
            _exit(message.find(privilege) != std::string::npos && unchanged ? 0 : 5);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Realtime, ARequestTheProcessMayNotGrantFailsNamingThePrivilege) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    EXPECT_EQ(refused_in_child({10, false}, "CAP_SYS_NICE"), 0);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtimes turn mlockall into a call that always succeeds.
    EXPECT_EQ(refused_in_child({0, true}, "CAP_IPC_LOCK"), 0);
    EXPECT_EQ(refused_in_child({10, true}, "CAP_IPC_LOCK"), 0);  // memory is locked first
#endif
}

}  // namespace
