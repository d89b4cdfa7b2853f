#include "platform/file_lock.hpp"

#include <cerrno>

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

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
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
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return fail(os_error_text(errno));
    return lock;
}

} // namespace lumidrop::platform
