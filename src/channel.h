// Blocking FIFO of fixed-size records between threads: a ring buffer under one mutex.
// Producers never block (the ring doubles when full); a consumer blocks in pop while
// it is empty. The ring shrinks back to half when three quarters are free, never below
// the capacity it was created with. Records come out in push order.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>

struct channel {
    size_t element_size;
    size_t min_capacity;
    size_t capacity;  // elements
    size_t count;
    size_t write_index;  // (read_index + count) % capacity
    size_t read_index;
    void* data;
    pthread_mutex_t mutex;
    pthread_cond_t signal;
};

void channel_create(channel* ch, size_t element_size, size_t initial_capacity);
void channel_push(channel* ch, const void* record);
// Waits while the channel is empty, then copies the oldest record to out.
void channel_pop(channel* ch, void* out);
// A consumer that must not block pops at most this many records.
size_t channel_count(channel* ch);
// Drops every queued record (at shutdown, or when queued work became stale).
void channel_clear(channel* ch);
// Frees the storage, mutex and condition variable; no thread may be using the channel.
void channel_free(channel* ch);
