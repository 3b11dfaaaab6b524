// Hash table with separate chaining; keys and values are fixed-size byte records,
// copied in on put and owned by the table. No lock: a table shared between threads
// is guarded by its user. Grows to twice the buckets when count reaches the bucket
// count; the default hash and compare work on the raw key bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// Returns 0 when the two keys of `size` bytes are equal.
typedef int (*ht_compare_fn)(const void* a, const void* b, size_t size);
typedef uint32_t (*ht_hash_fn)(const void* key, size_t size);
// Returns non-zero to have the entry removed.
typedef int (*ht_walk_fn)(void* key, void* value, void* context);

struct ht_node {
    ht_node* next;
    void* key;
    void* value;
};

struct hashtable {
    uint32_t count;
    uint32_t growth_limit;  // five times the bucket count (informational)
    uint32_t buckets;
    size_t key_size;
    size_t value_size;
    ht_compare_fn compare;
    ht_hash_fn hash;
    ht_node** bucket;
};

// djb2 variant: h = h*33 ^ (signed char)byte, starting at 5381.
uint32_t ht_default_hash(const void* key, size_t size);
int ht_default_compare(const void* a, const void* b, size_t size);
// For 4-byte integer keys.
uint32_t int_hash(const void* key, size_t size);
int int_cmp(const void* a, const void* b, size_t size);

// Bytewise compare and the default hash; set compare/hash afterwards to change them.
void ht_init(hashtable* t, size_t key_size, size_t value_size, uint32_t buckets);
void ht_put(hashtable* t, const void* key, const void* value);
// The stored value's address, or null.
void* ht_get(hashtable* t, const void* key);
// Rebuilds with n buckets (n >= 8); a smaller n shrinks to 8 only when above 8 now.
void ht_resize(hashtable* t, uint32_t n);
// Calls fn for every entry, bucket by bucket, removing those for which it returns non-zero.
void ht_walk_remove(hashtable* t, void* context, ht_walk_fn fn);
// Frees every entry and leaves an empty table of 8 buckets.
void ht_clear(hashtable* t);
// Frees everything, bucket array included; the table is unusable until ht_init.
void ht_free(hashtable* t);
