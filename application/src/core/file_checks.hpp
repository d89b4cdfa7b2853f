#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/records.hpp"

namespace lumidrop {

struct FileCheck {
    std::string name;
    std::uint64_t size = 0;
    std::string media_type;
};

Result<FileCheck> validate_file(const std::string& path);

Result<FileInfo> inspect_file(const std::string& path);

// A data URL for a JPEG or PNG, nullopt for anything else.
Result<std::optional<std::string>> preview_file(const std::string& path);

// The whole file, or "Lecture du fichier impossible : {cause}". Shared by the
// preview and the upload, which both send the bytes as read.
Result<std::string> read_file_bytes(const std::string& path);

} // namespace lumidrop
