#include "platform/file_lock.hpp"

#include <chrono>
#include <thread>

#include <sys/file.h>

#include <gtest/gtest.h>

#include "support/held_file_lock.hpp"
#include "support/open_descriptors.hpp"
#include "support/sandbox.hpp"

namespace lumidrop::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FileLock, WaitsForTheHolderNoLongerThanTheDeadline) {
    testing::Sandbox sandbox;
    const auto path = sandbox.root() / "record";
    testing::HeldFileLock holder(path);
    const auto before = testing::open_descriptors();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto start = Clock::now();
        auto lock = FileLock::acquire(path, start + 200ms);
        auto elapsed = Clock::now() - start;
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error(), "Resource temporarily unavailable (os error 11)");
        EXPECT_GE(elapsed, 200ms);
        EXPECT_LT(elapsed, 200ms + 3s);
    }
    EXPECT_EQ(testing::open_descriptors(), before);

    // A holder that lets go well before the deadline is not waited out.
    std::thread letting_go([&] {
        std::this_thread::sleep_for(200ms);
        holder.release();
    });
    auto start = Clock::now();
    auto lock = FileLock::acquire(path, start + 30s);
    auto elapsed = Clock::now() - start;
    letting_go.join();
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_LT(elapsed, 10s);
}

TEST(FileLock, FreeLockIsTakenPastTheDeadline) {
    testing::Sandbox sandbox;
    const auto path = sandbox.root() / "record";
    auto lock = FileLock::acquire(path, Clock::now() - 1s);
    ASSERT_TRUE(lock) << lock.error();
    // It is held: another open file description cannot have it.
    EXPECT_THROW(testing::HeldFileLock{path}, std::runtime_error);
}

} // namespace
} // namespace lumidrop::platform
