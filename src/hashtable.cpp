/*
 * Chained hash table over raw byte records: a key's hash modulo the bucket count picks a singly
 * linked list, and lookups, inserts and walks run along these lists. Each node owns separate heap
 * copies of its key and value. ht_init must run first, and the hash or compare may be swapped only
 * while the table is empty, because entries stay filed under the old hash.
 */
#include "hashtable.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace {
constexpr uint32_t min_buckets = 8;

ht_node** new_buckets(uint32_t n) {
    ht_node** b = (ht_node**)calloc(n, sizeof(ht_node*));
    CHECK_ALLOCATION_ERROR(b);
    return b;
}

uint32_t bucket_of(const hashtable* t, const void* key) { return t->hash(key, t->key_size) % t->buckets; }

// Relinks the existing nodes into the new array instead of copying them, so addresses returned by
// ht_get survive a resize. Each node goes to the front of its list, so order within a bucket can
// change.
void rebuild(hashtable* t, uint32_t n) {
    ht_node** fresh = new_buckets(n);
    ht_node** old = t->bucket;
    uint32_t old_count = t->buckets;
    t->bucket = fresh;
    t->buckets = n;
    t->growth_limit = n * 5;
    for (uint32_t i = 0; i < old_count; i++) {
        ht_node* node = old[i];
        while (node) {
            ht_node* next = node->next;
            uint32_t b = bucket_of(t, node->key);
            node->next = fresh[b];
            fresh[b] = node;
            node = next;
        }
    }
    free(old);
}

void free_node(ht_node* node) {
    free(node->key);
    free(node->value);
    free(node);
}

void free_nodes(hashtable* t) {
    for (uint32_t i = 0; i < t->buckets; i++) {
        ht_node* node = t->bucket[i];
        while (node) {
            ht_node* next = node->next;
            free_node(node);
            node = next;
        }
        t->bucket[i] = nullptr;
    }
    t->count = 0;
}
}  // namespace

uint32_t ht_default_hash(const void* key, size_t size) {
    const signed char* bytes = (const signed char*)key;
    uint32_t h = 5381;
    // Bytes are sign-extended, so 0xFF is mixed in as 0xFFFFFFFF. The single byte 97 gives 5381 *
    // 33 = 177573, then ^ 97 = 177604.
    for (size_t i = 0; i < size; i++) h = (h * 33) ^ (uint32_t)(int32_t)bytes[i];
    return h;
}

int ht_default_compare(const void* a, const void* b, size_t size) { return memcmp(a, b, size); }

uint32_t int_hash(const void* key, size_t) {
    uint32_t x;
    memcpy(&x, key, sizeof x);
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    x *= 73244475u;
    return x ^ (x >> 16);
}

int int_cmp(const void* a, const void* b, size_t) {
    int x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x != y;
}

void ht_init(hashtable* t, size_t key_size, size_t value_size, uint32_t buckets) {
    if (buckets == 0) buckets = min_buckets;
    t->count = 0;
    t->growth_limit = buckets * 5;
    t->buckets = buckets;
    t->key_size = key_size;
    t->value_size = value_size;
    t->compare = ht_default_compare;
    t->hash = ht_default_hash;
    t->bucket = new_buckets(buckets);
}

void ht_put(hashtable* t, const void* key, const void* value) {
    // Runs before the bucket is computed, since the modulo changes with the size. With 8 entries
    // in 8 buckets the next put moves to 16, even if it only overwrites.
    if (t->count == t->buckets) rebuild(t, t->buckets * 2);
    uint32_t b = bucket_of(t, key);
    for (ht_node* node = t->bucket[b]; node; node = node->next) {
        if (t->compare(node->key, key, t->key_size) == 0) {
            memcpy(node->value, value, t->value_size);
            return;
        }
    }
    ht_node* node = (ht_node*)malloc(sizeof(ht_node));
    CHECK_ALLOCATION_ERROR(node);
    // malloc(0) may return null, which would look like a failed allocation.
    node->key = malloc(t->key_size ? t->key_size : 1);
    CHECK_ALLOCATION_ERROR(node->key);
    node->value = malloc(t->value_size ? t->value_size : 1);
    CHECK_ALLOCATION_ERROR(node->value);
    memcpy(node->key, key, t->key_size);
    memcpy(node->value, value, t->value_size);
    node->next = t->bucket[b];
    t->bucket[b] = node;
    t->count++;
}

void* ht_get(hashtable* t, const void* key) {
    for (ht_node* node = t->bucket[bucket_of(t, key)]; node; node = node->next)
        if (t->compare(node->key, key, t->key_size) == 0) return node->value;
    return nullptr;
}

void ht_resize(hashtable* t, uint32_t n) {
    if (n >= min_buckets)
        rebuild(t, n);
    else if (t->buckets > min_buckets)
        rebuild(t, min_buckets);
}

void ht_walk_remove(hashtable* t, void* context, ht_walk_fn fn) {
    bool removed = false;
    for (uint32_t i = 0; i < t->buckets; i++) {
        // The pointer that leads to the current node, in the array or in the previous node, so
        // unlinking a first entry needs no special case. fn must not put into or resize the table
        // meanwhile.
        ht_node** link = &t->bucket[i];
        while (*link) {
            ht_node* node = *link;
            if (fn(node->key, node->value, context)) {
                *link = node->next;
                free_node(node);
                t->count--;
                removed = true;
            } else {
                link = &node->next;
            }
        }
    }
    // Waits until the loop is over, because a rebuild frees the array being walked.
    if (removed && t->count == 0) ht_resize(t, min_buckets);
}

void ht_clear(hashtable* t) {
    free_nodes(t);
    free(t->bucket);
    t->bucket = new_buckets(min_buckets);
    t->buckets = min_buckets;
    t->growth_limit = min_buckets * 5;
}

void ht_free(hashtable* t) {
    free_nodes(t);
    free(t->bucket);
    t->bucket = nullptr;
    t->buckets = 0;
}
