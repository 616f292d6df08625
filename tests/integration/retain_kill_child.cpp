// The child of the real-process crash test. It loads the library like a host, marks every
// debug variable retained (the program's init with retain TRUE), starts the PLC and reports on
// standard output what the start restored:
//     restored <LEVEL_IN> <SPARE_1> <SPARE_2> <SPARE_3> warnings <level-1 log count>
// In "kill" mode it then keeps the retained values changing (the timers' NOW changes in every
// cycle; it also forces LEVEL_IN to its run number and the spares to a counter) and restarts
// the PLC now and then, each start and stop adding a save, until the parent kills it. In
// "final" mode it stops the PLC and exits 0.
//
// Usage: retain_kill_child <run number> kill|final
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "plc_program.h"

namespace {

struct Library {
    char** plc_id;
    LUMORAK* instance;
    int (*startPLC)(intptr_t, intptr_t);
    void (*stopPLC)(void);
    void (*LUMORAK_init__)(LUMORAK*, IEC_BOOL);
    void (*RegisterDebugVariable)(int, const void*);
    int (*suspendDebug)(int);
    void (*resumeDebug)(void);
    uint32_t (*GetLogCount)(uint8_t);
};

template <typename T>
bool resolve(void* lib, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(lib, name));
    if (!out) std::fprintf(stderr, "missing %s\n", name);
    return out != nullptr;
}

void say(const char* text) {
    const size_t n = std::strlen(text);
    if (write(1, text, n) != static_cast<ssize_t>(n)) std::exit(3);
}

void force_through_the_debugger(const Library& l, int index, IEC_UINT value) {
    l.suspendDebug(0);
    l.RegisterDebugVariable(index, &value);
    l.resumeDebug();
}

char identity[] = "5441564F52494E31";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int run = std::atoi(argv[1]);
    const bool final_run = std::strcmp(argv[2], "final") == 0;
    const char* path = std::getenv("TAVORIN_LIB");
    void* lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!lib) return 2;
    Library l{};
    if (!resolve(lib, "PLC_ID", l.plc_id) || !resolve(lib, "RES0__INSTANCE0", l.instance) ||
        !resolve(lib, "startPLC", l.startPLC) || !resolve(lib, "stopPLC", l.stopPLC) ||
        !resolve(lib, "LUMORAK_init__", l.LUMORAK_init__) ||
        !resolve(lib, "RegisterDebugVariable", l.RegisterDebugVariable) ||
        !resolve(lib, "suspendDebug", l.suspendDebug) ||
        !resolve(lib, "resumeDebug", l.resumeDebug) ||
        !resolve(lib, "GetLogCount", l.GetLogCount)) {
        return 2;
    }
    *l.plc_id = identity;
    l.LUMORAK_init__(l.instance, 1);
    if (l.startPLC(0, 0) != 0) return 4;

    // The program never assigns these, so they hold what the restore wrote.
    char line[160];
    std::snprintf(line, sizeof line, "restored %u %u %u %u warnings %u\n",
                  unsigned{iec_get(l.instance->LEVEL_IN)}, unsigned{iec_get(l.instance->SPARE_1)},
                  unsigned{iec_get(l.instance->SPARE_2)}, unsigned{iec_get(l.instance->SPARE_3)},
                  unsigned{l.GetLogCount(1)});
    say(line);

    if (final_run) {
        l.stopPLC();
        say("stopped\n");
        return 0;
    }
    force_through_the_debugger(l, 4, static_cast<IEC_UINT>(run));
    std::mt19937 rng(static_cast<unsigned>(run));
    for (IEC_UINT counter = 1;; ++counter) {
        force_through_the_debugger(l, 5, counter);
        force_through_the_debugger(l, 6, counter);
        force_through_the_debugger(l, 7, counter);
        usleep(static_cast<useconds_t>(1000 + rng() % 4000));
        if (rng() % 8 == 0) {
            l.stopPLC();
            if (l.startPLC(0, 0) != 0) return 4;
        }
    }
}
