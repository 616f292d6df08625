/*
 * Counts the handles a program holds open by standing between it and the platform table. Install
 * copies the current table, replaces the creating and releasing entries with wrappers, and points
 * `tv_platform` at the copy. Each wrapper calls the table below and then enters the handle in, or
 * removes it from, its kind's slots, which open_handles() counts.
 */
#include "tests/support/open_handles.h"

#include <atomic>

#include "platform/platform.h"

namespace {

// One kind's open handles. More than kSlots at once is a leak the test reports as such.
constexpr int kSlots = 64;
// A null slot is free. `overflow` counts the handles that found no free slot.
struct Kind {
    std::atomic<const void*> slots[kSlots];
    std::atomic<int> overflow;
};

Kind semaphores, timers, threads, files, blocks;
TvPlatformOps ops;
const TvPlatformOps* below = nullptr;

void forget(Kind& kind) {
    for (auto& slot : kind.slots) slot.store(nullptr, std::memory_order_relaxed);
    kind.overflow.store(0, std::memory_order_relaxed);
}

void opened(Kind& kind, const void* handle) {
    // A failed creation returned null and holds nothing.
    if (!handle) return;
    for (auto& slot : kind.slots) {
        // Set anew for each slot, because a failed exchange overwrites it with the slot's content.
        const void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, handle, std::memory_order_relaxed)) return;
    }
    kind.overflow.fetch_add(1, std::memory_order_relaxed);
}

// A handle that is in no slot, as on a second close, changes nothing.
void closed(Kind& kind, const void* handle) {
    if (!handle) return;
    for (auto& slot : kind.slots) {
        const void* held = handle;
        if (slot.compare_exchange_strong(held, nullptr, std::memory_order_relaxed)) return;
    }
}

// With all 64 slots taken and an overflow of 2 this gives 66. The slots are read one after
// another, so the number is exact only while no other thread opens or closes.
int count(const Kind& kind) {
    int n = kind.overflow.load(std::memory_order_relaxed);
    for (const auto& slot : kind.slots) n += slot.load(std::memory_order_relaxed) != nullptr;
    return n;
}

TvSem* sem_create(int32_t initial, int32_t maximum) {
    TvSem* sem = below->sem_create(initial, maximum);
    opened(semaphores, sem);
    return sem;
}
void sem_close(TvSem* sem) {
    below->sem_close(sem);
    // By now another thread may have been given the same address and entered it too. Equal entries
    // are interchangeable, so clearing either one leaves the count right.
    closed(semaphores, sem);
}
TvTimer* timer_create() {
    TvTimer* timer = below->timer_create();
    opened(timers, timer);
    return timer;
}
void timer_close(TvTimer* timer) {
    below->timer_close(timer);
    closed(timers, timer);
}
TvThread* thread_create(void (*body)(void*), void* arg) {
    TvThread* thread = below->thread_create(body, arg);
    opened(threads, thread);
    return thread;
}
void thread_close(TvThread* thread) {
    below->thread_close(thread);
    closed(threads, thread);
}
TvFile* file_open(const char* path, const char* mode) {
    TvFile* file = below->file_open(path, mode);
    opened(files, file);
    return file;
}
int file_close(TvFile* file) {
    const int result = below->file_close(file);
    closed(files, file);
    return result;
}
void* mem_alloc(size_t size) {
    void* block = below->mem_alloc(size);
    opened(blocks, block);
    return block;
}
void mem_free(void* block) {
    below->mem_free(block);
    closed(blocks, block);
}

}  // namespace

void open_handles_install(void) {
    for (Kind* kind : {&semaphores, &timers, &threads, &files, &blocks}) forget(*kind);
    below = tv_platform;
    // Copies the entire table, so the entries not replaced below still lead straight to the
    // previous one.
    ops = *below;
    ops.sem_create = sem_create;
    ops.sem_close = sem_close;
    ops.timer_create = timer_create;
    ops.timer_close = timer_close;
    ops.thread_create = thread_create;
    ops.thread_close = thread_close;
    ops.file_open = file_open;
    ops.file_close = file_close;
    ops.mem_alloc = mem_alloc;
    ops.mem_free = mem_free;
    // Comes last, when `below` and the copy are complete, since the wrappers call through `below`.
    tv_platform = &ops;
}

// Call it once nothing runs through the wrappers any more, as they need `below`. Without an
// install before it, it changes nothing.
void open_handles_uninstall(void) {
    if (below) tv_platform = below;
    below = nullptr;
}

OpenHandles open_handles(void) {
    return {count(semaphores), count(timers), count(threads), count(files), count(blocks)};
}
