// Loads the module named on the command line, stores its identity string, starts the PLC,
// prints the cycle counter once a second and stops the PLC on Ctrl-C (SIGINT) or SIGTERM.
//
//   tavorin_runner <path to libtavorin_plc.so> [identity string]
#include <dlfcn.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

template <typename T>
bool find(void* library, const char* name, T*& out) {
    out = reinterpret_cast<T*>(dlsym(library, name));
    if (!out) fprintf(stderr, "tavorin_runner: %s not found: %s\n", name, dlerror());
    return out != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <libtavorin_plc.so> [identity]\n", argv[0]);
        return 2;
    }
    static char identity[128];
    snprintf(identity, sizeof identity, "%s", argc > 2 ? argv[2] : "tavorin-runner");

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "tavorin_runner: %s\n", dlerror());
        return 1;
    }
    char** plc_id;
    int (*start)(intptr_t, intptr_t);
    void (*stop)(void);
    uint32_t* tick;
    if (!find(library, "PLC_ID", plc_id) || !find(library, "startPLC", start) ||
        !find(library, "stopPLC", stop) || !find(library, "__tick", tick)) {
        return 1;
    }

    // Block the stop signals before the tick thread exists, so that it inherits the mask and
    // only the sigtimedwait below receives them. A shell starts background jobs with SIGINT
    // ignored, and an ignored signal is discarded rather than left pending: give both a handler.
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    *plc_id = identity;
    if (start(0, 0) != 0) {
        fprintf(stderr, "tavorin_runner: startPLC failed\n");
        stop();
        return 1;
    }
    printf("PLC started; Ctrl-C stops it\n");
    fflush(stdout);
    const timespec one_second = {1, 0};
    while (sigtimedwait(&stop_signals, nullptr, &one_second) < 0) {
        printf("__tick %u\n", __atomic_load_n(tick, __ATOMIC_RELAXED));
        fflush(stdout);
    }
    stop();
    printf("PLC stopped at __tick %u\n", __atomic_load_n(tick, __ATOMIC_RELAXED));
    dlclose(library);
    return 0;
}
