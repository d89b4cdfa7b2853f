#include "platform/whole_file.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace lumidrop::platform {

namespace {

struct FdCloser {
    void operator()(int* fd) const {
        if (*fd >= 0)
            ::close(*fd);
        delete fd;
    }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

UniqueFd adopt(int fd) {
    return UniqueFd(new int(fd));
}

std::unexpected<std::string> errno_failure() {
    return fail(os_error_text(errno));
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_failure();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Saving through a link replaces what it points at, as writing in place would.
std::filesystem::path resolve_link(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

} // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto fd = adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (*fd < 0)
        return errno_failure();
    std::string content;
    // Grown by doubling, a file's buffer would touch twice its size of fresh
    // memory, and fresh pages are what a large read pays most for. The size
    // is only a hint: the file is read to its end whatever it says.
    constexpr off_t reserve_limit = 64 * 1024 * 1024;
    struct stat st {};
    if (::fstat(*fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= reserve_limit)
        content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_failure();
        }
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target = resolve_link(path);
    std::filesystem::path temporary;
    UniqueFd fd = adopt(-1);
    // The name is unique to this process and call; O_EXCL guards the rest.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(),
                                                       ::getpid(), counter.fetch_add(1));
        fd = adopt(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (*fd >= 0 || errno != EEXIST)
            break;
    }
    if (*fd < 0)
        return errno_failure();

    auto discard = [&](std::unexpected<std::string> error) {
        fd.reset();
        ::unlink(temporary.c_str());
        return error;
    };
    if (auto written = write_all(*fd, bytes); !written)
        return discard(std::unexpected(written.error()));
    if (::fsync(*fd) != 0)
        return discard(errno_failure());
    if (::close(*fd.get()) != 0) {
        *fd = -1;
        return discard(errno_failure());
    }
    *fd = -1;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return discard(errno_failure());

    // Makes the rename itself durable; the new file is in place either way.
    auto folder = adopt(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (*folder >= 0)
        ::fsync(*folder);
    return {};
}

} // namespace lumidrop::platform
