#include "shell/core/tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace {

using namespace std::chrono_literals;
using shell::core::TaskRuntime;

// Generous: reaching it means a task was held back, which is the fault under test.
constexpr auto hang_limit = 10s;

TEST(TaskRuntime, ABlockedTaskHoldsBackNoOther) {
    TaskRuntime tasks;
    std::latch release(1);
    tasks.spawn([&] { release.wait(); });
    std::promise<void> ran;
    tasks.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(hang_limit), std::future_status::ready);
    release.count_down();
}

TEST(TaskRuntime, TasksThatWaitForEachOtherAllRunAtOnce) {
    TaskRuntime tasks;
    constexpr int count = 24;
    std::latch all_running(count);
    std::latch finished(count);
    for (int i = 0; i < count; ++i) {
        tasks.spawn([&] {
            all_running.arrive_and_wait();  // completes only when every task runs together
            finished.count_down();
        });
    }
    std::promise<void> done;
    std::thread waiter([&] {
        finished.wait();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(hang_limit), std::future_status::ready);
    waiter.join();
}

TEST(TaskRuntime, IdleWorkersAreReusedAndTasksRunAfterWorkersExpired) {
    TaskRuntime tasks(0ms);  // an idle worker ends as soon as it finds nothing to do
    for (int round = 0; round < 3; ++round) {
        std::promise<void> ran;
        tasks.spawn([&] { ran.set_value(); });
        EXPECT_EQ(ran.get_future().wait_for(hang_limit), std::future_status::ready);
    }
}

}  // namespace
