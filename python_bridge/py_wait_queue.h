// The queue of bridge blocks waiting for the exchange's one slot: first come, first served.
// Intrusive (the links live in each block's record), so it needs no memory of its own and holds
// any number of blocks. Tick thread only; module-internal.
#pragma once

#include <cstdint>

#include "python_bridge/py_ext.h"

struct PyWaitQueue {
    PyExchangeRecord* head;
    PyExchangeRecord* tail;
    uint32_t epoch;  // records stamped with another epoch are not in the queue
};

// Empties the queue without touching any record: every record queued so far is left stamped
// with the old epoch and so counts as not queued.
void py_queue_reset(PyWaitQueue* queue);
bool py_queue_contains(const PyWaitQueue* queue, const PyExchangeRecord* block);
// Appends a block that is not queued.
void py_queue_push(PyWaitQueue* queue, PyExchangeRecord* block);
// Unlinks a block that is queued, from wherever it stands.
void py_queue_remove(PyWaitQueue* queue, PyExchangeRecord* block);
