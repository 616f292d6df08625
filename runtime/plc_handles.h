// Access to the six handle variables of the frame. startPLC writes them on the host's thread
// while other host threads (a debug reader, the Python thread, align_tick) may already call
// the primitives that read them; the accesses are atomic so such a reader sees either the old
// or the new handle, never a torn one.
#pragma once

#include <atomic>

// Pairs with plc_set_handle's release: a reader that sees the new handle also sees the object
// the platform set up behind it.
template <typename T>
inline T* plc_handle(T*& variable) {
    return std::atomic_ref<T*>(variable).load(std::memory_order_acquire);
}

template <typename T>
inline void plc_set_handle(T*& variable, T* handle) {
    std::atomic_ref<T*>(variable).store(handle, std::memory_order_release);
}
