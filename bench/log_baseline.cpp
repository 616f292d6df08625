// The baseline's exchange: one critical section for every cursor of every level, entered for
// one compare and store, as a mutex-guarded design does it.
#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace {

TvCriticalSection exchange_cs;

__attribute__((constructor)) void init_exchange_cs() {
    tv_linux_platform.cs_init(&exchange_cs);
}

}  // namespace

extern "C" int64_t baseline_AtomicCompareExchange64(int64_t* target, int64_t expected,
                                                    int64_t desired) {
    tv_linux_platform.cs_enter(&exchange_cs);
    std::atomic_ref<int64_t> value(*target);
    int64_t before = value.load(std::memory_order_relaxed);
    if (before == expected) value.store(desired, std::memory_order_relaxed);
    tv_linux_platform.cs_leave(&exchange_cs);
    return before;
}
