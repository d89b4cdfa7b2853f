#pragma once

#include <filesystem>
#include <string_view>

namespace lumidrop::platform {

// Opens the file for appending (creating it), writes `bytes` with one write
// call and closes it. Returns false on any failure; nothing is retried.
bool append_with_one_write(const std::filesystem::path& path, std::string_view bytes);

} // namespace lumidrop::platform
