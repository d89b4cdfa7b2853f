#include "app/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumidrop {

namespace {

// A pool that grows whenever every worker is busy, so no task ever waits for
// another; a worker left idle for a while ends. The pool lives until the
// process ends and is never destroyed, so that no worker outlives its state.
class Pool {
public:
    void submit(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ >= queue_.size()) {
            lock.unlock();
            ready_.notify_one();
            return;
        }
        try {
            std::thread([this] { work(); }).detach();
            ++workers_;
        } catch (const std::system_error&) {
            // No new thread: a busy worker takes the task when it is free;
            // with no worker at all, it runs here rather than never.
            if (workers_ == 0) {
                auto orphan = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                run(orphan);
            }
        }
    }

private:
    static void run(std::function<void()>& task) noexcept {
        try {
            task();
        } catch (...) {
            // A task answers its caller itself; a throw must not end the process.
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                bool woke = ready_.wait_for(lock, std::chrono::seconds{30},
                                            [&] { return !queue_.empty(); });
                --idle_;
                if (!woke) {
                    --workers_;
                    return;
                }
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run(task);
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t workers_ = 0;
};

Pool& pool() {
    static Pool* instance = new Pool();
    return *instance;
}

} // namespace

void spawn_task(std::function<void()> task) {
    if (task)
        pool().submit(std::move(task));
}

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace lumidrop
