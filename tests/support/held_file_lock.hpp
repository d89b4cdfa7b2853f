#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumidrop::testing {

// The exclusive lock on a file, taken as another process's check would take
// it: on an open file description of its own, so that even this process's
// own lockers wait for it. Missing folders and the file are made first.
//
// Held until release(), or for `at_most`: a locker that waits beyond its
// bound then fails its test late instead of hanging it.
class HeldFileLock {
public:
    explicit HeldFileLock(const std::filesystem::path& path,
                          std::chrono::milliseconds at_most = std::chrono::seconds(30)) {
        std::filesystem::create_directories(path.parent_path());
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path.string());
        fd_ = fd;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            release();
            throw std::runtime_error("cannot lock " + path.string());
        }
        timer_ = std::jthread([this, at_most](std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any never;
            std::unique_lock guard(lock);
            never.wait_for(guard, stop, at_most, [] { return false; });
            release();
        });
    }
    HeldFileLock(const HeldFileLock&) = delete;
    HeldFileLock& operator=(const HeldFileLock&) = delete;
    ~HeldFileLock() = default; // the timer, stopped, lets go

    void release() {
        int fd = fd_.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }

    // Whether another descriptor of this process is open on the file: a
    // locker here has come as far as opening it.
    bool opened_again_here() const {
        struct stat held {};
        int fd = fd_;
        if (fd < 0 || ::fstat(fd, &held) != 0)
            return false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            struct stat other {};
            if (entry.path().filename() != std::to_string(fd) &&
                ::stat(entry.path().c_str(), &other) == 0 && other.st_dev == held.st_dev &&
                other.st_ino == held.st_ino)
                return true;
        }
        return false;
    }

private:
    std::atomic<int> fd_{-1};
    std::jthread timer_;
};

} // namespace lumidrop::testing
