/*
 * Exercises a growable ring-buffer queue through its C-style calls, first on one thread and then
 * between several. The single-threaded tests push known integers and check the order they come
 * back in, along with how the capacity grows and returns to its created value. A randomised run
 * compares the ring with a std::deque after each step. The last test shares one channel between
 * producer and consumer threads, which are all joined before the results are read and the channel
 * is freed.
 */
#include "channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

namespace {
int pop_int(channel* ch) {
    // No test pushes a negative integer, so a pop that wrote nothing would show up as -1.
    int v = -1;
    channel_pop(ch, &v);
    return v;
}

void expect_consistent(const channel& ch) {
    // When the ring is full, both indices are equal, just as when it is empty; only count tells
    // the two apart.
    ASSERT_EQ(ch.write_index, (ch.read_index + ch.count) % ch.capacity);
    ASSERT_GE(ch.capacity, ch.min_capacity);
    ASSERT_LE(ch.count, ch.capacity);
}

TEST(Channel, GrowsToSixteenAndShrinksBackToEightInOrder) {
    channel ch;
    channel_create(&ch, sizeof(int), 4);
    // The fifth push outgrows 4 slots and the ninth outgrows 8, hence 16.
    for (int i = 0; i < 9; i++) channel_push(&ch, &i);
    EXPECT_EQ(ch.capacity, 16u);
    EXPECT_EQ(channel_count(&ch), 9u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(pop_int(&ch), i);
    EXPECT_EQ(channel_count(&ch), 4u);
    EXPECT_EQ(ch.capacity, 8u);
    for (int i = 5; i < 9; i++) EXPECT_EQ(pop_int(&ch), i);
    EXPECT_EQ(ch.capacity, 4u) << "never below the created capacity";
    channel_free(&ch);
}

// Random pushes and pops against a reference queue drive the ring through every
// wrapped and unwrapped grow and shrink.
TEST(Channel, MatchesAQueueThroughWrappedGrowthAndShrinking) {
    for (size_t initial : {1u, 3u, 4u, 16u}) {
        channel ch;
        channel_create(&ch, sizeof(int), initial);
        std::deque<int> reference;
        // Reseeding gives each initial capacity the same sequence of pushes and pops.
        srand(1234);
        int next = 0;
        for (int step = 0; step < 20000; step++) {
            // Phases of mostly pushing and mostly popping make the size swing widely.
            bool filling = (step / 500) % 2 == 0;
            // An empty queue forces a push: a pop would block, and no other thread exists to wake
            // it.
            bool push = reference.empty() || (rand() % 100) < (filling ? 70 : 30);
            if (push) {
                channel_push(&ch, &next);
                reference.push_back(next++);
            } else {
                ASSERT_EQ(pop_int(&ch), reference.front()) << "step " << step;
                reference.pop_front();
            }
            ASSERT_EQ(ch.count, reference.size());
            expect_consistent(ch);
        }
        while (!reference.empty()) {
            ASSERT_EQ(pop_int(&ch), reference.front());
            reference.pop_front();
        }
        EXPECT_EQ(ch.capacity, initial);
        channel_free(&ch);
    }
}

TEST(Channel, ClearDropsQueuedRecords) {
    channel ch;
    channel_create(&ch, sizeof(int), 4);
    for (int i = 0; i < 6; i++) channel_push(&ch, &i);
    channel_clear(&ch);
    EXPECT_EQ(channel_count(&ch), 0u);
    // Had a record survived the clear, the pop would return 0 instead of 42.
    int v = 42;
    channel_push(&ch, &v);
    EXPECT_EQ(pop_int(&ch), 42);
    channel_free(&ch);
}

struct item {
    int producer;  // -1 tells a consumer to stop
    int seq;
};

TEST(Channel, BlockingConsumersReceiveEveryRecordOnceAndInProducerOrder) {
    channel ch;
    channel_create(&ch, sizeof(item), 4);
    constexpr int producers = 3, consumers = 2, per_producer = 20000;
    std::vector<std::vector<item>> received(consumers);

    std::vector<std::thread> consumer_threads;
    for (int c = 0; c < consumers; c++) {
        // c is copied because the loop changes it while threads run. Each consumer appends only to
        // its own list, so received needs no lock.
        consumer_threads.emplace_back([&, c] {
            for (;;) {
                item it;
                channel_pop(&ch, &it);  // blocks while empty
                if (it.producer < 0) return;
                received[c].push_back(it);
            }
        });
    }
    std::vector<std::thread> producer_threads;
    for (int p = 0; p < producers; p++) {
        producer_threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; i++) {
                item it{p, i};
                channel_push(&ch, &it);
            }
        });
    }
    // Stops go in after the producers finish, so they queue behind every real record. A consumer
    // returns on its first stop, so one each is enough.
    for (auto& t : producer_threads) t.join();
    for (int c = 0; c < consumers; c++) {
        item stop{-1, 0};
        channel_push(&ch, &stop);
    }
    for (auto& t : consumer_threads) t.join();

    std::vector<std::vector<int>> seen(producers, std::vector<int>(per_producer, 0));
    for (const auto& list : received) {
        // Order is checked within one consumer's list only; starting at -1 lets seq 0 pass.
        std::vector<int> last(producers, -1);
        for (const item& it : list) {
            ASSERT_GT(it.seq, last[it.producer]) << "a consumer saw a producer's records out of order";
            last[it.producer] = it.seq;
            seen[it.producer][it.seq]++;
        }
    }
    // A 0 here would mean a lost record, a 2 one delivered twice.
    for (int p = 0; p < producers; p++) EXPECT_EQ(seen[p], std::vector<int>(per_producer, 1));
    EXPECT_EQ(channel_count(&ch), 0u);
    EXPECT_EQ(ch.capacity, 4u);
    channel_free(&ch);
}
}  // namespace
