// Growable arrays. `list` is a plain array owned by one thread (no lock); it grows by
// 64 elements at a time and keeps insertion order. `locked_list` is shared between
// threads: every call takes its (recursive) mutex, and a walker holds the mutex
// around the walk with locked_list_lock/unlock. Removal is O(1) and does not keep order.
#pragma once
#include <pthread.h>

#include <cstdint>

struct list {
    void* data;
    uint32_t count;
    uint32_t element_size;  // 0: never created
    uint32_t allocated;     // bytes at data
};

void list_create(list* l, uint32_t element_size);
// Copies the element in at the end; the returned address is valid until the next add.
void* list_add(list* l, const void* element);
// Empties the list, keeping storage for 64 elements.
void list_clear(list* l);
void* list_get(const list* l, uint32_t i);
uint32_t list_size(const list* l);
void list_free(list* l);

struct locked_list {
    void* data;
    uint32_t count;
    uint32_t capacity;  // elements
    int element_size;
    pthread_mutex_t mutex;
};

void locked_list_create(locked_list* l, int element_size, uint32_t initial_capacity);
// Copies the record in at index count (doubling the capacity when full).
void locked_list_add(locked_list* l, const void* record);
// Moves the last record into slot i. When walking with removal, do not advance the
// index after a removal: the moved record is the next one to visit.
void locked_list_remove(locked_list* l, uint32_t i);
// Address of record i; only meaningful while the caller holds the lock.
void* locked_list_get(locked_list* l, uint32_t i);
uint32_t locked_list_count(locked_list* l);
void locked_list_clear(locked_list* l);
void locked_list_lock(locked_list* l);
void locked_list_unlock(locked_list* l);
// Frees the storage and the mutex; the list must not be in use.
void locked_list_free(locked_list* l);
