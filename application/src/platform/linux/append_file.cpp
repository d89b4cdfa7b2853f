/*
 * Appends bytes to a file, creating it if needed, in a single write on Linux.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace lumidrop::platform {

bool append_with_one_write(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    // A short write returns false, though the part already written stays in the file.
    return written == static_cast<ssize_t>(bytes.size());
}

} // namespace lumidrop::platform
