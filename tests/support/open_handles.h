// A layer over the platform test double that keeps what the module holds open: semaphores,
// timers, threads, file streams and heap blocks. It copies the table tv_platform points at,
// wraps the entries that create and release, and installs the copy; every call still goes on
// to the double (its counts and injected failures stay as they are). A handle counts as open
// from a creation that returned it until its first close (a file's close releases the stream
// also when it fails, as fclose does); a block from its allocation until its free.
//
// Lock-free: each kind is a small table of atomic slots, so the layer adds no ordering between
// the module's threads that ThreadSanitizer could mistake for the module's own. Any thread.
#pragma once

struct OpenHandles {
    int semaphores;
    int timers;
    int threads;
    int files;
    int blocks;

    bool operator==(const OpenHandles&) const = default;
};

// Installs the layer over the current table (tvt_install comes first) and forgets every handle.
void open_handles_install(void);
// Puts the previous table back.
void open_handles_uninstall(void);
// What is open now.
OpenHandles open_handles(void);
