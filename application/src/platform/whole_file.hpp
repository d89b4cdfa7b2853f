#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumidrop::platform {

// The whole content of a file. The error is the system's description
// ("{message} (os error {code})").
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file with `bytes` so that a reader, or a crash, sees either the
// old content whole or the new content whole: the bytes go to a temporary file
// in the same folder, are flushed to disk, and the temporary file is renamed
// over the target. A link is followed, so the file it points at is replaced.
// On failure the previous file is untouched and the temporary file is removed.
// The error is the system's description.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace lumidrop::platform
