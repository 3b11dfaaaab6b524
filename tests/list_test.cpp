/*
 * Checks two growing arrays of fixed-size records: a plain list that grows by blocks of 64, and a
 * locked list that doubles and fills a gap with its last record. Records go in through the add
 * calls and come back by index as untyped pointers, which the tests cast to `rec`. The later tests
 * build on the removal rule: a walk that removes must look at the same index again. The last one
 * runs that walk against several adding threads, holding the list's lock for a whole pass.
 */
#include "list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
struct rec {
    int id;
    int visits;
};

TEST(List, GrowsBy64ElementsAndKeepsOrder) {
    list l;
    list_create(&l, sizeof(rec));
    EXPECT_EQ(l.allocated, 0u);
    EXPECT_EQ(l.data, nullptr);
    for (int i = 0; i < 130; i++) {
        rec r{i, 0};
        rec* copy = (rec*)list_add(&l, &r);
        EXPECT_EQ(copy->id, i);
        // Whole blocks of 64: i = 63 still fits the first block, i = 64 needs 128 places, and the
        // last, i = 129, needs 192.
        uint32_t expected_elements = (uint32_t)(i / 64 + 1) * 64;
        ASSERT_EQ(l.allocated, expected_elements * sizeof(rec)) << "after adding element " << i;
    }
    ASSERT_EQ(list_size(&l), 130u);
    for (uint32_t i = 0; i < 130; i++) EXPECT_EQ(((rec*)list_get(&l, i))->id, (int)i);

    list_clear(&l);
    EXPECT_EQ(list_size(&l), 0u);
    // Clearing shrinks the storage from 192 places to one block instead of freeing it, and the
    // list stays usable.
    EXPECT_EQ(l.allocated, 64 * sizeof(rec));
    rec r{7, 0};
    list_add(&l, &r);
    EXPECT_EQ(((rec*)list_get(&l, 0))->id, 7);
    list_free(&l);
}

TEST(LockedList, DoublesCapacity) {
    locked_list l;
    locked_list_create(&l, sizeof(rec), 2);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 9; i++) {
        rec r{i, 0};
        locked_list_add(&l, &r);
        capacities.push_back(l.capacity);
    }
    // Growth happens only when an add finds the list full: the third add makes 2 into 4, the fifth
    // makes 8 and the ninth 16.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(((rec*)locked_list_get(&l, i))->id, (int)i);
    locked_list_free(&l);
}

TEST(LockedList, RemovalMovesLastRecordIntoTheGap) {
    locked_list l;
    locked_list_create(&l, sizeof(rec), 4);
    for (int i = 1; i <= 3; i++) {
        rec r{i, 0};
        locked_list_add(&l, &r);
    }
    locked_list_remove(&l, 0);
    ASSERT_EQ(locked_list_count(&l), 2u);
    // Ids 1, 2, 3 become 3, 2: removal does not keep the order.
    EXPECT_EQ(((rec*)locked_list_get(&l, 0))->id, 3);
    EXPECT_EQ(((rec*)locked_list_get(&l, 1))->id, 2);
    locked_list_remove(&l, 1);
    locked_list_remove(&l, 0);
    EXPECT_EQ(locked_list_count(&l), 0u);
    locked_list_remove(&l, 0);  // nothing left: a no-op, not an underflow
    EXPECT_EQ(locked_list_count(&l), 0u);
    locked_list_free(&l);
}

// The walk every effect list uses: after a removal the moved record is visited next.
TEST(LockedList, WalkWithRemovalVisitsEveryRecordOnce) {
    locked_list l;
    locked_list_create(&l, sizeof(rec), 4);
    for (int i = 0; i < 10; i++) {
        rec r{i, 0};
        locked_list_add(&l, &r);
    }
    std::vector<int> visits(10, 0);
    locked_list_lock(&l);
    // The count is read anew each round because removals shrink it. Removing id 0 brings 9 into
    // slot 0, which goes too and brings 8; advancing after a removal would skip the record moved
    // in. Ids 0, 3, 6 and 9 go, so 6 stay.
    for (uint32_t i = 0; i < l.count;) {
        rec* r = (rec*)locked_list_get(&l, i);
        visits[r->id]++;
        if (r->id % 3 == 0)
            locked_list_remove(&l, i);  // re-entrant under the walker's lock
        else
            i++;
    }
    locked_list_unlock(&l);
    EXPECT_EQ(visits, std::vector<int>(10, 1));
    EXPECT_EQ(locked_list_count(&l), 6u);
    locked_list_free(&l);
}

TEST(LockedList, ProducersAndAWalkerOnRealThreads) {
    locked_list l;
    locked_list_create(&l, sizeof(rec), 1);
    constexpr int producers = 4, per_producer = 3000;
    std::atomic<int> running{producers};
    std::vector<int> removed(producers * per_producer, 0);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; i++) {
                rec r{p * per_producer + i, 0};
                locked_list_add(&l, &r);
            }
            running--;
        });
    }
    // The walker removes every even id it sees while the producers keep adding.
    std::thread walker([&] {
        bool last = false;
        while (!last) {
            // Read before the walk, not after it: once it is 0, every add is done, so this last
            // pass sees all records. Read afterwards, it could miss records added between the pass
            // and the check.
            last = running.load() == 0;
            locked_list_lock(&l);
            for (uint32_t i = 0; i < l.count;) {
                rec* r = (rec*)locked_list_get(&l, i);
                if (r->id % 2 == 0) {
                    removed[r->id]++;
                    locked_list_remove(&l, i);
                } else {
                    i++;
                }
            }
            locked_list_unlock(&l);
        }
    });
    for (auto& t : threads) t.join();
    walker.join();

    std::vector<int> kept(producers * per_producer, 0);
    // No lock is needed here, since all threads have been joined.
    for (uint32_t i = 0; i < l.count; i++) kept[((rec*)locked_list_get(&l, i))->id]++;
    for (int id = 0; id < producers * per_producer; id++) {
        ASSERT_EQ(removed[id] + kept[id], 1) << "id " << id;
        ASSERT_EQ(kept[id], id % 2) << "id " << id;
    }
    locked_list_free(&l);
}
}  // namespace
