#include "app/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

using namespace std::chrono_literals;

// Each task waits until all have started: with any cap on how many run at
// once, the last ones never start and the wait times out.
TEST(Runtime, TasksRunAtOnceWithoutACap) {
    constexpr int count = 24;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int released = 0;
    };
    // Shared, so that tasks still waiting after a failed check touch live memory.
    auto shared = std::make_shared<Shared>();
    for (int i = 0; i < count; ++i)
        spawn_task([shared] {
            std::unique_lock lock(shared->mutex);
            ++shared->started;
            shared->changed.notify_all();
            bool all =
                shared->changed.wait_for(lock, 10s, [&] { return shared->started == count; });
            shared->released += all ? 1 : 0;
            shared->changed.notify_all();
        });
    std::unique_lock lock(shared->mutex);
    EXPECT_TRUE(shared->changed.wait_for(lock, 20s, [&] { return shared->released == count; }))
        << shared->started << " started, " << shared->released << " released";
}

TEST(Runtime, AThrowingTaskEndsNothingElse) {
    std::atomic<int> done{0};
    spawn_task([] { throw std::runtime_error("boom"); });
    spawn_task([] { throw 42; });
    for (int i = 0; i < 3; ++i)
        spawn_task([&] { ++done; });
    auto limit = std::chrono::steady_clock::now() + 10s;
    while (done < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done, 3);
    // Idle workers are reused: a later burst still runs.
    spawn_task([&] { ++done; });
    limit = std::chrono::steady_clock::now() + 10s;
    while (done < 4 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done, 4);
}

TEST(Runtime, TaskRunsOffTheCallingThread) {
    std::promise<std::thread::id> where;
    auto future = where.get_future();
    spawn_task([&] { where.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

} // namespace
} // namespace lumidrop
