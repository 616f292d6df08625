// The static pool behind each kind of platform object: semaphores, timers, threads and files.
//
// A handle is the address of a slot in static storage that is never freed, so it stays valid
// memory after its object is closed. A slot is FREE (never used), OPEN (its object exists) or
// CLOSED (closed, but a stale handle or a thread still inside a wait may touch it); each kind
// decides when a CLOSED slot may be reused. A new object takes the first slot its kind can use,
// searched round robin from just after the slot handed out last: a closed slot is reused as
// late as possible, so a stale handle keeps pointing at a closed object for a long time.
#pragma once

#include <pthread.h>

#include <cstdint>

enum TvSlotState : uint8_t { SLOT_FREE, SLOT_OPEN, SLOT_CLOSED };

// A kind's verdict on one slot: not usable, taken (now set up for the new object), or the
// creation failed at this slot (the error is recorded) and the search ends.
enum class TvClaim : uint8_t { skip, taken, failed };

template <typename Slot, int Size>
struct TvPool {
    Slot slots[Size];
    pthread_mutex_t lock;  // guards the search, and what a kind keeps under it
    int next;              // where the next search starts
};

#define TV_POOL_INITIALIZER \
    { {}, PTHREAD_MUTEX_INITIALIZER, 0 }

// Offers the slots to `claim` in round-robin order, under the pool lock, until one is taken.
// Returns it, or null when the claim failed or no slot was usable (the caller then records the
// error of a full pool).
template <typename Slot, int Size, typename Claim>
Slot* tv_pool_claim(TvPool<Slot, Size>& pool, Claim claim) {
    pthread_mutex_lock(&pool.lock);
    Slot* taken = nullptr;
    for (int i = 0; i < Size; ++i) {
        const int index = (pool.next + i) % Size;
        const TvClaim verdict = claim(&pool.slots[index]);
        if (verdict == TvClaim::failed) break;
        if (verdict == TvClaim::taken) {
            taken = &pool.slots[index];
            pool.next = (index + 1) % Size;
            break;
        }
    }
    pthread_mutex_unlock(&pool.lock);
    return taken;
}
