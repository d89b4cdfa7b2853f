#include "platform/whole_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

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

// Only a regular file has an end that a read can count on.
std::optional<int> not_regular(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return std::nullopt;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// Saving through a link writes what it points at, as an editor does: links
// are followed to the end, where the file may not exist yet, and a relative
// link is read from its own folder. The folders on the way are the kernel's
// to follow.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
    // The kernel's own bound on links in a row.
    constexpr int link_limit = 40;
    std::filesystem::path target = path;
    for (int followed = 0;; ++followed) {
        struct stat st {};
        // What cannot be examined is left for opening it to describe.
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        if (followed == link_limit)
            return fail(os_error_text(ELOOP));
        std::error_code error;
        auto next = std::filesystem::read_symlink(target, error);
        if (error)
            return fail(os_error_text(error));
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

// Temporary files are ".{name}.{random}.tmp" beside the target. A save holds
// an exclusive flock on its temporary file from its creation to its rename;
// the kernel drops the lock when the process dies, so a temporary file that
// nobody holds is a leftover of a killed save.
bool is_temporary_of(std::string_view entry, std::string_view name) {
    const std::string prefix = fmt::format(".{}.", name);
    constexpr std::string_view suffix = ".tmp";
    return entry.size() > prefix.size() + suffix.size() && entry.starts_with(prefix) &&
           entry.ends_with(suffix);
}

std::uint64_t random_tag() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t tag = 0;
    if (::getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag))
        tag = static_cast<std::uint64_t>(
                  std::chrono::system_clock::now().time_since_epoch().count()) ^
              (static_cast<std::uint64_t>(::getpid()) << 40);
    return tag + counter.fetch_add(1);
}

struct Temporary {
    std::filesystem::path path;
    UniqueFd fd;
};

// A new temporary file beside `target`, locked, or the error number that
// creating it gave.
std::expected<Temporary, int> make_temporary(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = folder_of(target) /
                    fmt::format(".{}.{:016x}.tmp", target.filename().string(), random_tag());
        // Created with 0666 so that the umask decides, as for a file made in place.
        auto fd = adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (*fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(errno);
        }
        // Between the creation and the lock, a cleaning save may have taken the
        // new file for a leftover: it holds the lock, or has already removed it.
        if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ::unlink(path.c_str());
                continue;
            }
            // A file system without locks: nobody else can lock it either.
        }
        struct stat st {};
        if (::fstat(*fd, &st) == 0 && st.st_nlink == 0)
            continue;
        return Temporary{std::move(path), std::move(fd)};
    }
    return std::unexpected(EEXIST);
}

// Removes the leftovers of killed saves of `target`. Best effort: whatever
// cannot be examined, locked or removed stays.
void remove_stale_temporaries(const std::filesystem::path& target) {
    UniqueDir dir(::opendir(folder_of(target).c_str()));
    if (!dir)
        return;
    const int dir_fd = ::dirfd(dir.get());
    const std::string name = target.filename().string();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_temporary_of(entry->d_name, name))
            continue;
        auto fd = adopt(::openat(dir_fd, entry->d_name,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (*fd < 0 || ::fstat(*fd, &opened) != 0 || !S_ISREG(opened.st_mode))
            continue;
        // A save running now holds its file locked.
        if (::flock(*fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name must still be the file that was locked, not a new one.
        struct stat named {};
        if (::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(dir_fd, entry->d_name, 0);
    }
}

// The file that a save replaces, open for writing but not yet changed, so
// that a file the user protected is not replaced behind the protection; no
// descriptor and no mode when there is no file yet.
struct Target {
    std::filesystem::path path;
    UniqueFd fd;
    std::optional<mode_t> mode;
};

// Only a regular file is replaced: the rename would put a file in place of a
// folder, device, FIFO or socket, so these are refused and left as they are,
// before opening them acts on a device or waits for a FIFO's reader.
Result<Target> open_target(const std::filesystem::path& path) {
    auto resolved = resolve_links(path);
    if (!resolved)
        return std::unexpected(resolved.error());
    Target target{std::move(*resolved), adopt(-1), std::nullopt};
    struct stat st {};
    if (::stat(target.path.c_str(), &st) == 0)
        if (auto code = not_regular(st))
            return fail(os_error_text(*code));
    // It may have been swapped since: judge what was opened.
    target.fd = adopt(::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (*target.fd < 0) {
        if (errno == ENOENT)
            return target;
        return errno_failure();
    }
    if (::fstat(*target.fd, &st) != 0)
        return errno_failure();
    if (auto code = not_regular(st))
        return fail(os_error_text(*code));
    target.mode = st.st_mode & 07777;
    return target;
}

// The bytes written and flushed to disk, then the file closed: a close that
// fails is a failed write too. The file ends where the bytes do, wherever the
// content they were written over ended.
Result<void> write_sync_close(UniqueFd fd, std::string_view bytes) {
    if (auto written = write_all(*fd, bytes); !written)
        return written;
    if (::ftruncate(*fd, static_cast<off_t>(bytes.size())) != 0)
        return errno_failure();
    if (::fsync(*fd) != 0)
        return errno_failure();
    const int raw = *fd;
    *fd = -1;
    if (::close(raw) != 0)
        return errno_failure();
    return {};
}

// Written over the old bytes, the save must not run out of room halfway: the
// room for a longer text is reserved, and the length taken, before the first
// byte changes, so that a full disk, a file system that cannot reserve room
// or a file-size limit fails with the old content whole. A shorter text fits
// in the room of the old one.
Result<void> write_in_place(const std::filesystem::path& target, UniqueFd fd,
                            std::string_view bytes) {
    if (*fd < 0) {
        fd = adopt(::open(target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
        if (*fd < 0)
            return errno_failure();
    }
    struct stat st {};
    if (::fstat(*fd, &st) != 0)
        return errno_failure();
    const auto length = static_cast<off_t>(bytes.size());
    if (length > st.st_size) {
        // Not posix_fallocate: where the file system cannot reserve, it writes
        // zeros past the end instead, and a full disk stops it with the zeros
        // in the file. Keeping the size, a reservation that fails midway adds
        // nothing to what a reader sees.
        int reserved = 0;
        do
            reserved = ::fallocate(*fd, FALLOC_FL_KEEP_SIZE, 0, length);
        while (reserved != 0 && errno == EINTR);
        if (reserved != 0)
            return errno_failure();
        if (::ftruncate(*fd, length) != 0)
            return errno_failure();
    }
    return write_sync_close(std::move(fd), bytes);
}

Result<void> write_beside_and_rename(const std::filesystem::path& target, Temporary temporary,
                                     std::optional<mode_t> mode, std::string_view bytes) {
    // The lock lives with the open file, so a duplicate keeps holding it after
    // the writing descriptor is closed, until the rename is done.
    auto holder = adopt(::dup(*temporary.fd));
    auto discard = [&](std::unexpected<std::string> error) {
        temporary.fd.reset();
        ::unlink(temporary.path.c_str());
        return error;
    };
    if (mode && ::fchmod(*temporary.fd, *mode) != 0)
        return discard(errno_failure());
    if (auto written = write_sync_close(std::move(temporary.fd), bytes); !written)
        return discard(std::unexpected(written.error()));
    if (::rename(temporary.path.c_str(), target.c_str()) != 0)
        return discard(errno_failure());

    // Makes the rename itself durable; the new file is in place either way.
    auto folder = adopt(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (*folder >= 0)
        ::fsync(*folder);
    return {};
}

} // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uintmax_t size_limit) {
    // Opening a FIFO or a device can block or act on the device: refuse what
    // is plainly not a regular file before opening it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        if (auto code = not_regular(st))
            return fail(os_error_text(*code));
    // It may have been swapped since: judge what was opened, without waiting
    // for a writer should it be a FIFO now.
    auto fd = adopt(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (*fd < 0)
        return errno_failure();
    if (::fstat(*fd, &st) != 0)
        return errno_failure();
    if (auto code = not_regular(st))
        return fail(os_error_text(*code));
    if (static_cast<std::uintmax_t>(st.st_size) > size_limit)
        return fail(os_error_text(EFBIG));

    std::string content;
    // Grown by doubling, the buffer would touch twice the file's size of fresh
    // memory, and fresh pages are what a large read pays most for. The size
    // is only a hint, bounded by the limit: the file is read to its end.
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
        // A file that grows while it is read stops at the limit all the same.
        if (static_cast<std::uintmax_t>(n) > size_limit - content.size())
            return fail(os_error_text(EFBIG));
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    auto target = open_target(path);
    if (!target)
        return std::unexpected(target.error());

    auto temporary = make_temporary(target->path);
    Result<void> written;
    if (temporary) {
        written = write_beside_and_rename(target->path, std::move(*temporary), target->mode, bytes);
    } else if (const int code = temporary.error();
               code == EACCES || code == EPERM || code == ENAMETOOLONG) {
        // The folder refuses new files but the file itself may be written.
        // Other failures (no space for a new file, say) keep the previous
        // file rather than cut it short.
        written = write_in_place(target->path, std::move(target->fd), bytes);
    } else {
        written = fail(os_error_text(code));
    }
    if (written)
        remove_stale_temporaries(target->path);
    return written;
}

} // namespace lumidrop::platform
