/*
 * Tests the event queue from the consumer's side: the wake callback only counts and signals, and a
 * drain loop calls take with a 4096 limit until `more` turns false. The first test pushes from six
 * threads and checks that each thread's numbers arrive in order and that no wake is lost. The
 * second checks batch bounds, and that a new wake comes only after a drain has emptied the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "platform/window/event_queue.hpp"

using kelvo::window::EventQueue;

// A drain loop standing in for the main loop: wakes are counted, each wake drains everything.
TEST(EventQueue, EventsFromManyThreadsArriveInEachThreadsOrderWithOneWakePerIdleSpell) {
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    EventQueue q([&] {
        std::lock_guard<std::mutex> g(m);
        ++wakes;
        cv.notify_one();
    });
    constexpr int kThreads = 6, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) q.push("t" + std::to_string(t), std::to_string(i));
        });
    std::vector<int> next(kThreads, 0);
    int received = 0, handled = 0;
    while (received < kThreads * kEach) {
        {
            std::unique_lock<std::mutex> lk(m);
            // The predicate compares against the wakes already handled, so a wake that fired while
            // the last batch was draining still ends the wait; the ten-second limit fails the test
            // instead of hanging it.
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return wakes > handled; })) << "a wake was lost";
            handled = wakes;
        }
        bool more = true;
        while (more) {
            for (auto& e : q.take(4096, more)) {
                // Event names are "t0" to "t5", so the second character is the thread's digit;
                // this holds only while kThreads stays at ten or fewer.
                int t = e.event[1] - '0';
                ASSERT_EQ(std::stoi(e.payload), next[t]) << "thread " << t << " out of order";
                ++next[t];
                ++received;
            }
        }
    }
    for (auto& th : threads) th.join();
    bool more = true;
    EXPECT_TRUE(q.take(4096, more).empty());
    EXPECT_FALSE(more);
    EXPECT_LE(wakes, kThreads * kEach);
}

TEST(EventQueue, BatchesAreBoundedButNeverEmpty) {
    int wakes = 0;
    EventQueue q([&] { ++wakes; });
    q.push("big", std::string(10000, 'x'));
    q.push("a", "1");
    q.push("b", "2");
    EXPECT_EQ(wakes, 1);  // one wake until a drain has emptied the queue
    bool more = false;
    auto first = q.take(100, more);
    ASSERT_EQ(first.size(), 1u);  // an oversized event still goes, alone
    EXPECT_EQ(first[0].event, "big");
    EXPECT_TRUE(more);
    auto rest = q.take(100, more);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].event, "a");
    EXPECT_EQ(rest[1].event, "b");
    EXPECT_FALSE(more);
    q.push("c", "3");
    EXPECT_EQ(wakes, 2);
}
