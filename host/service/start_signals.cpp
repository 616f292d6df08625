#include "host/service/start_signals.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tavorin {

StartSignals::StartSignals(StopSignals& signals, const char* what) {
    watcher_ = std::thread([this, &signals, what] {
        while (!done_.load(std::memory_order_acquire)) {
            const auto signal = signals.wait(std::chrono::milliseconds(100));
            if (!signal) continue;
            if (done_.load(std::memory_order_acquire)) {
                // Taken just after the step ended: pending again for the run's own wait.
                ::kill(::getpid(), *signal);
                return;
            }
            std::fprintf(stderr, "tavorin-plc: %s received during %s, stopping\n",
                         *signal == SIGINT ? "SIGINT" : "SIGTERM", what);
            std::fflush(stderr);
            // The PLC has not started: there is nothing to save, and the step (a Python file
            // in a blocking call, say) may never come back to be asked to end.
            std::_Exit(0);
        }
    });
}

StartSignals::~StartSignals() {
    done_.store(true, std::memory_order_release);
    watcher_.join();
}

}  // namespace tavorin
