#include "platform/file_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace lumidrop::platform {

struct FileLock::Handle {
    int fd;
};

void FileLock::Release::operator()(Handle* handle) const {
    // Closing the descriptor releases the lock.
    ::close(handle->fd);
    delete handle;
}

Result<FileLock>
FileLock::acquire(const std::filesystem::path& path,
                  const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        // A lock needs no write access here: a file kept read-only by its
        // owner can still be locked, then read.
        if (error == EACCES || error == EPERM || error == EROFS)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(os_error_text(error));
    }
    FileLock lock(new Handle{fd});
    // flock cannot be told how long to wait: under a deadline it is asked
    // again and again, at growing intervals, without ever blocking.
    using namespace std::chrono_literals;
    std::chrono::steady_clock::duration pause = 1ms;
    for (;;) {
        if (::flock(fd, deadline ? LOCK_EX | LOCK_NB : LOCK_EX) == 0)
            return lock;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK)
            return fail(os_error_text(error));
        auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= 0s)
            return fail(os_error_text(EWOULDBLOCK));
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min<std::chrono::steady_clock::duration>(pause * 2, 50ms);
    }
}

} // namespace lumidrop::platform
