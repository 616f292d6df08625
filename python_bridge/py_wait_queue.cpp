/*
 * Keeps records in a doubly linked list in arrival order; an epoch stamp, not the links, decides
 * membership.
 */
#include "python_bridge/py_wait_queue.h"

void py_queue_reset(PyWaitQueue* queue) {
    queue->head = nullptr;
    queue->tail = nullptr;
    // Epoch 0 is what a zeroed record carries, so it never stands for the live queue.
    queue->epoch = queue->epoch + 1 == 0 ? 1 : queue->epoch + 1;
}

bool py_queue_contains(const PyWaitQueue* queue, const PyExchangeRecord* block) {
    // Before the first reset the epoch may be 0, which would match zeroed records.
    return queue->epoch != 0 && block->wait.epoch == queue->epoch;
}

void py_queue_push(PyWaitQueue* queue, PyExchangeRecord* block) {
    block->wait.prev = queue->tail;
    block->wait.next = nullptr;
    block->wait.epoch = queue->epoch;
    if (queue->tail)
        queue->tail->wait.next = block;
    else
        queue->head = block;
    queue->tail = block;
}

void py_queue_remove(PyWaitQueue* queue, PyExchangeRecord* block) {
    PyWaitLink& link = block->wait;
    // Null links mark the list's ends, so removing an unqueued, zeroed block would empty the
    // queue.
    if (link.prev)
        link.prev->wait.next = link.next;
    else
        queue->head = link.next;
    if (link.next)
        link.next->wait.prev = link.prev;
    else
        queue->tail = link.prev;
    link.prev = nullptr;
    link.next = nullptr;
    // Ends membership, so the block may be pushed again.
    link.epoch = 0;
}
