/*
 * Keeps records in a circular array whose indices and count change together under the mutex. A
 * push may double the storage before it writes, and a pop may halve it after it reads; both then
 * rearrange the live records so that read order survives. Creation must come before any other call
 * and freeing after the last.
 */
#include "channel.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace {
char* slot(channel* ch, size_t index) { return (char*)ch->data + index * ch->element_size; }

void resize_storage(channel* ch, size_t capacity) {
    void* data = realloc(ch->data, capacity * ch->element_size);
    CHECK_ALLOCATION_ERROR(data);
    ch->data = data;
}

void grow(channel* ch) {
    size_t old_capacity = ch->capacity;
    ch->capacity *= 2;
    resize_storage(ch, ch->capacity);
    // A full ring always has read == write: the records from the read index to the old
    // end go to the end of the new storage so that they stay in front of the others.
    if (ch->read_index >= ch->write_index) {
        size_t tail = old_capacity - ch->read_index;
        memmove(slot(ch, ch->capacity - tail), slot(ch, ch->read_index), tail * ch->element_size);
        // With capacity 4 and both indices at 1, records 1 to 3 move to 5 to 7 of the new 8, and
        // reading goes 5, 6, 7, 0.
        ch->read_index += old_capacity;
    }
}

// Live records must move into the lower half first, since realloc cuts off the upper one.
void shrink(channel* ch) {
    size_t half = ch->capacity / 2;
    if (ch->write_index > half && ch->read_index < ch->write_index) {
        memmove(ch->data, slot(ch, ch->read_index), ch->count * ch->element_size);
        ch->read_index = 0;
        ch->write_index = ch->count;
    } else if (ch->write_index < ch->read_index) {
        // The ring wraps here. With capacity 8, read 7 and write 1, the record at 7 moves to 3,
        // and reading goes 3, 0.
        size_t tail = ch->capacity - ch->read_index;
        memmove(slot(ch, half - tail), slot(ch, ch->read_index), tail * ch->element_size);
        ch->read_index = half - tail;
    }
    ch->capacity = half;
    resize_storage(ch, half);
    // Covers indices still at or past the new end, such as those of an empty ring or a write index
    // equal to half.
    ch->read_index %= half;
    ch->write_index %= half;
}
}  // namespace

void channel_create(channel* ch, size_t element_size, size_t initial_capacity) {
    // Doubling zero would never grow, and the index modulo would divide by zero.
    if (initial_capacity == 0) initial_capacity = 1;
    ch->element_size = element_size;
    ch->min_capacity = initial_capacity;
    ch->capacity = initial_capacity;
    ch->count = 0;
    ch->write_index = 0;
    ch->read_index = 0;
    // Work queues are part of what the program cannot run without.
    ch->data = malloc(element_size * initial_capacity);
    CHECK_ALLOCATION_ERROR(ch->data);
    pthread_mutex_init(&ch->mutex, nullptr);
    pthread_cond_init(&ch->signal, nullptr);
}

void channel_push(channel* ch, const void* record) {
    pthread_mutex_lock(&ch->mutex);
    // Growing comes first because it can move the storage and change the read index.
    if (ch->count == ch->capacity) grow(ch);
    memcpy(slot(ch, ch->write_index), record, ch->element_size);
    ch->count++;
    ch->write_index = (ch->write_index + 1) % ch->capacity;
    pthread_cond_signal(&ch->signal);
    pthread_mutex_unlock(&ch->mutex);
}

void channel_pop(channel* ch, void* out) {
    pthread_mutex_lock(&ch->mutex);
    while (ch->count == 0) pthread_cond_wait(&ch->signal, &ch->mutex);
    memcpy(out, slot(ch, ch->read_index), ch->element_size);
    ch->read_index = (ch->read_index + 1) % ch->capacity;
    ch->count--;
    // Halving at a quarter full leaves the smaller ring at most half full, so the next push does
    // not grow it straight back.
    if (ch->capacity / 2 >= ch->min_capacity && ch->capacity / 4 >= ch->count) shrink(ch);
    pthread_cond_signal(&ch->signal);
    pthread_mutex_unlock(&ch->mutex);
}

size_t channel_count(channel* ch) {
    pthread_mutex_lock(&ch->mutex);
    size_t count = ch->count;
    pthread_mutex_unlock(&ch->mutex);
    return count;
}

void channel_clear(channel* ch) {
    pthread_mutex_lock(&ch->mutex);
    // The capacity stays as it is; only later pops can shrink it.
    ch->count = 0;
    ch->read_index = 0;
    ch->write_index = 0;
    pthread_mutex_unlock(&ch->mutex);
}

void channel_free(channel* ch) {
    free(ch->data);
    ch->data = nullptr;
    ch->count = 0;
    pthread_cond_destroy(&ch->signal);
    pthread_mutex_destroy(&ch->mutex);
}
