/*
 * Two growable arrays that store elements by value as raw bytes, so records must survive being
 * copied and moved with memcpy and realloc. Every address is data plus index times element size,
 * and growth can move the block, which ends the life of earlier element addresses. In both, adding
 * ends the process when memory runs out, so callers have no failure to handle. The locked variant
 * takes its mutex inside its calls except for the address lookup and the final free.
 */
#include "list.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace {
constexpr uint32_t list_growth = 64;
}

// Allocates nothing: the first list_add gets its block because realloc of a null pointer acts as
// malloc.
void list_create(list* l, uint32_t element_size) {
    l->data = nullptr;
    l->count = 0;
    l->element_size = element_size;
    l->allocated = 0;
}

void* list_add(list* l, const void* element) {
    size_t needed = ((size_t)l->count + 1) * l->element_size;
    if (l->allocated < needed) {
        // With 12-byte elements the first add takes 768 bytes, and the 65th needs 780, so the
        // block grows to 1536. Sizes are computed in size_t because `allocated` holds only 32
        // bits.
        size_t grown = (size_t)l->allocated + (size_t)list_growth * l->element_size;
        if (grown > UINT32_MAX) log_alloc_failed("list_add", __LINE__);
        void* data = realloc(l->data, grown);
        if (!data) log_alloc_failed("list_add", __LINE__);
        l->data = data;
        l->allocated = (uint32_t)grown;
    }
    char* slot = (char*)l->data + (size_t)l->count * l->element_size;
    memcpy(slot, element, l->element_size);
    l->count++;
    return slot;
}

void list_clear(list* l) {
    size_t size = (size_t)list_growth * l->element_size;
    // Gives back the memory of a list that had grown large. If realloc fails, the old block is
    // still valid and stays in use with its old size.
    void* data = realloc(l->data, size);
    if (data) {
        l->data = data;
        l->allocated = (uint32_t)size;
    }
    l->count = 0;
}

void* list_get(const list* l, uint32_t i) { return (char*)l->data + (size_t)i * l->element_size; }

uint32_t list_size(const list* l) { return l->count; }

void list_free(list* l) {
    free(l->data);
    l->data = nullptr;
    l->count = 0;
    l->allocated = 0;
}

// The mutex is recursive so that a walker holding the lock can remove records.
void locked_list_create(locked_list* l, int element_size, uint32_t initial_capacity) {
    // Growth doubles the capacity, and doubling zero would never make room.
    if (initial_capacity == 0) initial_capacity = 1;
    l->data = malloc((size_t)element_size * initial_capacity);
    CHECK_ALLOCATION_ERROR(l->data);
    l->count = 0;
    l->capacity = initial_capacity;
    l->element_size = element_size;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&l->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void locked_list_add(locked_list* l, const void* record) {
    pthread_mutex_lock(&l->mutex);
    if (l->count == l->capacity) {
        void* data = realloc(l->data, (size_t)l->element_size * l->capacity * 2);
        CHECK_ALLOCATION_ERROR(data);
        l->data = data;
        l->capacity *= 2;
    }
    memcpy((char*)l->data + (size_t)l->count * l->element_size, record, l->element_size);
    l->count++;
    pthread_mutex_unlock(&l->mutex);
}

void locked_list_remove(locked_list* l, uint32_t i) {
    pthread_mutex_lock(&l->mutex);
    if (i < l->count) {
        // The last record needs no move, and memcpy may not copy a record onto itself.
        if (l->count > 1 && i != l->count - 1)
            memcpy((char*)l->data + (size_t)i * l->element_size,
                   (char*)l->data + (size_t)(l->count - 1) * l->element_size, l->element_size);
        l->count--;
    }
    pthread_mutex_unlock(&l->mutex);
}

// Takes no lock, because the address would be useless once the lock was released.
void* locked_list_get(locked_list* l, uint32_t i) { return (char*)l->data + (size_t)i * l->element_size; }

uint32_t locked_list_count(locked_list* l) {
    pthread_mutex_lock(&l->mutex);
    uint32_t count = l->count;
    pthread_mutex_unlock(&l->mutex);
    return count;
}

void locked_list_clear(locked_list* l) {
    pthread_mutex_lock(&l->mutex);
    l->count = 0;
    pthread_mutex_unlock(&l->mutex);
}

void locked_list_lock(locked_list* l) { pthread_mutex_lock(&l->mutex); }

void locked_list_unlock(locked_list* l) { pthread_mutex_unlock(&l->mutex); }

void locked_list_free(locked_list* l) {
    free(l->data);
    l->data = nullptr;
    l->count = 0;
    l->capacity = 0;
    pthread_mutex_destroy(&l->mutex);
}
