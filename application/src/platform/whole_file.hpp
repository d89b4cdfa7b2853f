#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumidrop::platform {

// The whole content of a regular file; a link to one is followed. Anything
// else fails at once instead of blocking or reading without end: a folder
// with EISDIR, a FIFO, socket or device with EINVAL, and a file longer than
// `size_limit` bytes with EFBIG. The error is the system's description
// ("{message} (os error {code})").
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uintmax_t size_limit);

// Replaces the file with `bytes` so that a reader, or a crash, sees either the
// old content whole or the new content whole: the bytes go to a temporary file
// in the same folder, are flushed to disk, and the temporary file is renamed
// over the target. Links are followed to the end, as an editor does: the file
// the last one points at is replaced, or created where it is missing, and the
// links stay.
// - Only a regular file is replaced: a folder fails with EISDIR, a FIFO,
//   socket or device with EINVAL, and each is left as it is.
// - A file that exists but cannot be opened for writing is left as it is, and
//   the error is the one that opening it gave.
// - The new file keeps the permission bits of the one it replaces.
// - Where the folder refuses a new file (a read-only folder holding a
//   writable file), the bytes are written in place instead, once the room
//   they need is secured: a reader may meet the write halfway, but no room,
//   a file system that cannot reserve room or a file-size limit fails before
//   the old content changes.
// - After a success, temporary files that killed saves left behind are
//   removed; one that a save running in another process holds is kept.
// On failure the previous file is untouched and the temporary file is removed.
// The error is the system's description.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace lumidrop::platform
