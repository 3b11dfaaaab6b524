/*
 * Checks a chained hash table through its hash values, growth, order within buckets, resizing and
 * removal. A table gets its key size, value size and bucket count from ht_init, and a test that
 * wants other compare or hash functions sets them before the first ht_put, because stored entries
 * are found again through them. The integer hashes are pinned to exact numbers, and the walk order
 * tests build on those.
 */
#include "hashtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
// Each step multiplies by 33 and xors the next byte, starting from 5381, which is also the hash of
// an empty key. For 'a': 5381 * 33 = 177573, xor 97 gives 177604.
TEST(Hashtable, DefaultHashSignExtendsBytes) {
    struct {
        std::vector<unsigned char> key;
        uint32_t hash;
    } cases[] = {
        {{}, 5381u},
        {{'a'}, 177604u},
        {{'a', 'b'}, 5860902u},
        {{0x80}, 4294789669u},  // 5381 * 33 ^ 0xFFFFFF80
        {{0xff, 0x01}, 4289107355u},
    };
    for (const auto& c : cases) EXPECT_EQ(ht_default_hash(c.key.data(), c.key.size()), c.hash);
}

TEST(Hashtable, IntegerHash) {
    struct {
        uint32_t key, hash;
    } cases[] = {{0, 0}, {1, 824515495u}, {12345, 1747545881u}, {0xffffffffu, 539527247u}};
    for (const auto& c : cases) EXPECT_EQ(int_hash(&c.key, 4), c.hash) << c.key;
    // As with memcmp, zero means equal; the sign of a nonzero result is left open.
    int a = 5, b = 5, c = 6;
    EXPECT_EQ(int_cmp(&a, &b, 4), 0);
    EXPECT_NE(int_cmp(&a, &c, 4), 0);
}

// The padding makes a value larger than its int key, so mixing up the two sizes would show.
struct value {
    int v;
    char pad[12];
};

TEST(Hashtable, GrowsWhenCountReachesBucketsAndOverwritesEqualKeys) {
    hashtable t;
    ht_init(&t, sizeof(int), sizeof(value), 8);
    t.compare = int_cmp;
    t.hash = int_hash;
    for (int k = 0; k < 8; k++) {
        value v{k * 10, {}};
        ht_put(&t, &k, &v);
    }
    // Eight entries in eight buckets do not grow the table yet. The ninth put finds the count
    // equal to the bucket count and doubles it first.
    EXPECT_EQ(t.buckets, 8u);
    EXPECT_EQ(t.count, 8u);
    int ninth = 8;
    value v{80, {}};
    ht_put(&t, &ninth, &v);
    EXPECT_EQ(t.buckets, 16u);
    EXPECT_EQ(t.growth_limit, 80u);
    EXPECT_EQ(t.count, 9u);

    int again = 3;
    value changed{-3, {}};
    ht_put(&t, &again, &changed);
    EXPECT_EQ(t.count, 9u);
    EXPECT_EQ(((value*)ht_get(&t, &again))->v, -3);
    for (int k = 0; k < 9; k++) {
        value* got = (value*)ht_get(&t, &k);
        ASSERT_NE(got, nullptr);
        if (k != 3) {
            EXPECT_EQ(got->v, k * 10);
        }
    }
    int missing = 99;
    EXPECT_EQ(ht_get(&t, &missing), nullptr);
    ht_free(&t);
}

// Entries are pushed at the head of their bucket, so a walk of one bucket sees the
// newest first; the order matters to users that process entries in walk order.
uint32_t constant_hash(const void*, size_t) { return 7; }

TEST(Hashtable, BucketsAreLifoAndKeysAreCopies) {
    hashtable t;
    ht_init(&t, 8, sizeof(int), 64);
    // One bucket takes all keys, so the walk shows the chain order alone.
    t.hash = constant_hash;
    char key[8] = "key0";
    for (int i = 0; i < 3; i++) {
        key[3] = (char)('0' + i);
        ht_put(&t, key, &i);
    }
    strcpy(key, "gone");  // the table keeps its own copy
    std::vector<int> order;
    ht_walk_remove(&t, &order, [](void*, void* v, void* ctx) {
        ((std::vector<int>*)ctx)->push_back(*(int*)v);
        return 0;
    });
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
    // Keys are 8 bytes long whatever their text, so the literal is padded: seven characters and
    // its terminator.
    EXPECT_EQ(*(int*)ht_get(&t, "key1\0\0\0"), 1);
    ht_free(&t);
}

// The callback returns 0 for each entry, which keeps it, so the table is unchanged and can be
// walked again.
std::vector<int> walk_order(hashtable* t) {
    std::vector<int> order;
    ht_walk_remove(t, &order, [](void* k, void*, void* ctx) {
        ((std::vector<int>*)ctx)->push_back(*(int*)k);
        return 0;
    });
    return order;
}

// Which bucket an entry lands in (hash modulo the bucket count, not a mask) and where it
// goes in the chain decide the walk order: new entries and re-hashed nodes go to the head.
// Integer hashes of 0..5: 0, 824515495, 1722258072, 3753300549, 3444516145, 592649042.
TEST(Hashtable, WalkOrderFollowsModuloBucketsAndHeadInsertion) {
    hashtable t;
    ht_init(&t, sizeof(int), sizeof(int), 8);
    t.compare = int_cmp;
    t.hash = int_hash;
    for (int k = 0; k < 6; k++) ht_put(&t, &k, &k);
    // Modulo 8 the keys 0 to 5 land in buckets 0, 7, 0, 5, 1 and 2. Key 2 came after 0 and stands
    // ahead of it.
    EXPECT_EQ(walk_order(&t), (std::vector<int>{2, 0, 4, 5, 3, 1}));
    ht_resize(&t, 9);  // nodes move bucket by bucket, each pushed onto its new head
    // Modulo 9 the buckets are 0, 7, 0, 3, 1 and 5. Moving takes 2 first and then pushes 0 in
    // front of it, so a shared chain is reversed; the fresh table below keeps 2 ahead.
    EXPECT_EQ(walk_order(&t), (std::vector<int>{0, 2, 4, 3, 5, 1}));
    ht_free(&t);

    ht_init(&t, sizeof(int), sizeof(int), 9);
    t.compare = int_cmp;
    t.hash = int_hash;
    for (int k = 0; k < 6; k++) ht_put(&t, &k, &k);
    EXPECT_EQ(walk_order(&t), (std::vector<int>{2, 0, 4, 3, 5, 1}));
    ht_free(&t);
}

// A request below 8 is raised to 8, and one above is taken as it is, without rounding to a power
// of two: 9 stays 9.
TEST(Hashtable, ResizeRules) {
    struct {
        uint32_t before, request, after;
    } cases[] = {{8, 4, 8}, {16, 4, 8}, {16, 0, 8}, {8, 32, 32}, {64, 8, 8}, {32, 9, 9}};
    for (const auto& c : cases) {
        hashtable t;
        ht_init(&t, sizeof(int), sizeof(int), c.before);
        t.compare = int_cmp;
        t.hash = int_hash;
        for (int k = 0; k < 5; k++) ht_put(&t, &k, &k);
        ht_resize(&t, c.request);
        EXPECT_EQ(t.buckets, c.after) << c.before << " -> " << c.request;
        EXPECT_EQ(t.growth_limit, t.buckets * 5);
        for (int k = 0; k < 5; k++) ASSERT_EQ(*(int*)ht_get(&t, &k), k);
        ht_free(&t);
    }
}

TEST(Hashtable, WalkRemoveAndClear) {
    hashtable t;
    ht_init(&t, sizeof(int), sizeof(int), 8);
    for (int k = 0; k < 40; k++) ht_put(&t, &k, &k);
    // From 8 buckets the table doubles at the 9th, 17th and 33rd entry, ending at 64.
    ASSERT_EQ(t.buckets, 64u);
    ht_walk_remove(&t, nullptr, [](void* k, void*, void*) { return *(int*)k % 2; });
    EXPECT_EQ(t.count, 20u);
    EXPECT_EQ(t.buckets, 64u) << "only an emptied table shrinks";
    for (int k = 0; k < 40; k++) EXPECT_EQ(ht_get(&t, &k) != nullptr, k % 2 == 0) << k;

    ht_walk_remove(&t, nullptr, [](void*, void*, void*) { return 1; });
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.buckets, 8u);

    for (int k = 0; k < 20; k++) ht_put(&t, &k, &k);
    ht_clear(&t);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.buckets, 8u);
    int k = 1;
    EXPECT_EQ(ht_get(&t, &k), nullptr);
    // A cleared table must take new entries without another ht_init.
    ht_put(&t, &k, &k);
    EXPECT_EQ(*(int*)ht_get(&t, &k), 1);
    ht_free(&t);
}
}  // namespace
