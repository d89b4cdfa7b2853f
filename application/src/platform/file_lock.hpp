#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.hpp"

namespace lumidrop::platform {

// An exclusive advisory lock on one file, shared by every process that locks
// that file this way, and released when the object goes. Programs that do
// not ask for it are not held back.
class FileLock {
public:
    // Waits until the lock is ours, though not beyond `deadline` (without
    // one, as long as it takes): a lock still held then fails with the
    // system's words for a busy resource. A free lock is taken even past the
    // deadline. A missing file is created empty in its existing folder; a
    // file that may only be read is locked all the same. The error is the
    // system's description.
    static Result<FileLock>
    acquire(const std::filesystem::path& path,
            const std::optional<std::chrono::steady_clock::time_point>& deadline);

private:
    struct Handle;
    struct Release {
        void operator()(Handle* handle) const;
    };
    explicit FileLock(Handle* handle) : handle_(handle) {}

    std::unique_ptr<Handle, Release> handle_;
};

} // namespace lumidrop::platform
