#include "core/tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using shell::core::TaskRuntime;

// Generous: reaching it means a task was held back, which is the fault under test.
constexpr auto hang_limit = 10s;

// The tasks own what they touch: a worker may still be inside a latch call when the test ends.
TEST(TaskRuntime, ABlockedTaskHoldsBackNoOther) {
    TaskRuntime tasks;
    auto release = std::make_shared<std::latch>(1);
    tasks.spawn([release] { release->wait(); });
    auto ran = std::make_shared<std::promise<void>>();
    tasks.spawn([ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(hang_limit), std::future_status::ready);
    release->count_down();
}

TEST(TaskRuntime, TasksThatWaitForEachOtherAllRunAtOnce) {
    TaskRuntime tasks;
    constexpr int count = 24;
    auto all_running = std::make_shared<std::latch>(count);
    auto finished = std::make_shared<std::latch>(count);
    for (int i = 0; i < count; ++i) {
        tasks.spawn([all_running, finished] {
            all_running->arrive_and_wait();  // completes only when every task runs together
            finished->count_down();
        });
    }
    auto done = std::make_shared<std::promise<void>>();
    std::thread([finished, done] {
        finished->wait();
        done->set_value();
    }).detach();
    EXPECT_EQ(done->get_future().wait_for(hang_limit), std::future_status::ready);
}

TEST(TaskRuntime, IdleWorkersAreReusedAndTasksRunAfterWorkersExpired) {
    TaskRuntime tasks(0ms);  // an idle worker ends as soon as it finds nothing to do
    for (int round = 0; round < 3; ++round) {
        auto ran = std::make_shared<std::promise<void>>();
        tasks.spawn([ran] { ran->set_value(); });
        EXPECT_EQ(ran->get_future().wait_for(hang_limit), std::future_status::ready);
    }
}

}  // namespace
