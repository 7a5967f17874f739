/*
 * Tests of TaskRuntime, a pool of worker threads that run spawned tasks. By default it has four
 * workers, and it never creates more than that, however many tasks are waiting. Waiting tasks
 * start in the order they were given. close() lets the running task finish, joins the workers and
 * drops waiting tasks, and tasks spawned after close are dropped at once. Shared state lives in
 * shared pointers captured by the tasks, and std::async bounds latch waits, since std::latch has
 * no timed wait.
 */
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::core::TaskRuntime;

// Generous: reaching it means a task was held back, which is the fault under test.
constexpr auto hang_limit = 10s;

// The tasks own what they touch: a worker may still be inside a latch call when the test ends.
TEST(TaskRuntime, ABlockedTaskHoldsBackNoOther) {
    TaskRuntime tasks;
    // The first task occupies a worker until released. The second must still run on another
    // worker.
    auto release = std::make_shared<std::latch>(1);
    tasks.spawn([release] { release->wait(); });
    auto ran = std::make_shared<std::promise<void>>();
    tasks.spawn([ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(hang_limit), std::future_status::ready);
    // Lets the blocked task finish before `tasks` goes out of scope.
    release->count_down();
}

TEST(TaskRuntime, AtMostFourRunAtOnceAndTheFifthWaitsForAFreeWorker) {
    TaskRuntime tasks;
    ASSERT_EQ(TaskRuntime::default_workers, 4u);
    // Counts down once from each of the four tasks, so waiting on it proves all four run at the
    // same time.
    auto running = std::make_shared<std::latch>(4);
    auto release = std::make_shared<std::latch>(1);
    for (int i = 0; i < 4; ++i) {
        tasks.spawn([running, release] {
            running->count_down();
            release->wait();
        });
    }
    running->wait();  // all four run together
    auto fifth = std::make_shared<std::promise<void>>();
    tasks.spawn([fifth] { fifth->set_value(); });
    std::future<void> fifth_ran = fifth->get_future();
    // Every worker is held, and no fifth one exists to take it.
    EXPECT_EQ(tasks.worker_count(), 4u);
    EXPECT_EQ(fifth_ran.wait_for(0s), std::future_status::timeout);
    release->count_down();
    EXPECT_EQ(fifth_ran.wait_for(hang_limit), std::future_status::ready);
    // After the release the fifth task ran on one of the existing four workers.
    EXPECT_EQ(tasks.worker_count(), 4u);
}

TEST(TaskRuntime, TasksThatWaitStartInTheOrderGiven) {
    // With one worker, the blocking task keeps the five that follow waiting in the queue.
    TaskRuntime tasks(1);
    auto release = std::make_shared<std::latch>(1);
    tasks.spawn([release] { release->wait(); });
    auto order = std::make_shared<std::vector<int>>();
    auto done = std::make_shared<std::latch>(5);
    for (int i = 0; i < 5; ++i) {
        tasks.spawn([order, done, i] {
            order->push_back(i);  // one worker: the tasks never overlap
            done->count_down();
        });
    }
    release->count_down();
    // Run through std::async so that the wait can be bounded by hang_limit.
    auto finished = std::async(std::launch::async, [done] { done->wait(); });
    ASSERT_EQ(finished.wait_for(hang_limit), std::future_status::ready);
    EXPECT_EQ(*order, (std::vector{0, 1, 2, 3, 4}));
}

TEST(TaskRuntime, ABurstOfTasksAllRunOnTheFewWorkers) {
    TaskRuntime tasks;
    constexpr int count = 200;
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::latch>(count);
    for (int i = 0; i < count; ++i) {
        tasks.spawn([ran, done] {
            ++*ran;
            done->count_down();
        });
    }
    auto finished = std::async(std::launch::async, [done] { done->wait(); });
    ASSERT_EQ(finished.wait_for(hang_limit), std::future_status::ready);
    EXPECT_EQ(ran->load(), count);
    // 200 tasks still need no more than four workers.
    EXPECT_LE(tasks.worker_count(), 4u);
}

TEST(TaskRuntime, CloseLetsTheRunningTaskEndJoinsAndDropsWhatWaits) {
    TaskRuntime tasks(1);
    auto running = std::make_shared<std::latch>(1);
    auto release = std::make_shared<std::latch>(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks.spawn([running, release, finished] {
        running->count_down();
        release->wait();
        *finished = true;
    });
    running->wait();
    auto waiting = std::make_shared<int>(0);
    // The weak pointer expires once the waiting task, and with it its capture, is destroyed.
    const std::weak_ptr<int> held_by_waiting = waiting;
    auto waiting_ran = std::make_shared<std::atomic<bool>>(false);
    tasks.spawn([waiting = std::move(waiting), waiting_ran] { *waiting_ran = true; });

    auto closed = std::async(std::launch::async, [&tasks] { tasks.close(); });
    // The short wait only shows that close does not return while the running task is still
    // blocked.
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);  // the running task holds it
    release->count_down();
    ASSERT_EQ(closed.wait_for(hang_limit), std::future_status::ready);
    EXPECT_TRUE(*finished);
    // close dropped the waiting task without running it, and destroying it released its capture.
    EXPECT_FALSE(*waiting_ran);
    EXPECT_TRUE(held_by_waiting.expired());
    // close joined the workers, so none remain.
    EXPECT_EQ(tasks.worker_count(), 0u);

    auto late = std::make_shared<int>(0);
    const std::weak_ptr<int> held_by_late = late;
    // A task spawned after close is dropped at once, and its capture is released with it.
    tasks.spawn([late = std::move(late)] {});
    EXPECT_TRUE(held_by_late.expired());
}

}  // namespace
