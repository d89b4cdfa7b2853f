#include "core/file_checks.hpp"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "platform/whole_file.hpp"

namespace lumidrop {
namespace {

constexpr std::uint64_t size_limit = 5 * 1024 * 1024;

// The last name component: empty components and "." are not names, and a
// path that ends in ".." names no file.
std::optional<std::string_view> last_name(std::string_view path) {
    std::optional<std::string_view> last;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!component.empty() && component != ".")
            last = component;
    }
    if (last && *last == "..")
        return std::nullopt;
    return last;
}

struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};

// A leading "." starts a dot file, not an extension.
NameParts split_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

struct MediaKind {
    std::string_view media_type;
    bool previewable;
};

std::optional<MediaKind> media_kind(std::string_view name) {
    const auto extension = split_name(name).extension;
    if (!extension)
        return std::nullopt;
    const auto lower = ascii_lower(*extension);
    if (lower == "jpg" || lower == "jpeg")
        return MediaKind{"image/jpeg", true};
    if (lower == "png")
        return MediaKind{"image/png", true};
    if (lower == "pdf")
        return MediaKind{"application/pdf", false};
    return std::nullopt;
}

// A path handed to the system stops at its first NUL: refuse it rather than
// look at another file than the one named.
bool holds_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

} // namespace

Result<FileCheck> validate_file(const std::string& path) {
    const auto name = last_name(path);
    if (!name)
        return fail("Nom de fichier invalide.");
    const auto kind = media_kind(*name);
    if (!kind)
        return fail(fmt::format(
            "Format non pris en charge ({}) : seuls les fichiers JPEG, PNG et PDF sont acceptés.",
            *name));

    if (holds_nul(path))
        return fail("Fichier inaccessible : " + platform::os_error_text(EINVAL));
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error)
        return fail("Fichier inaccessible : " + platform::os_error_text(error));
    if (!std::filesystem::is_regular_file(status))
        return fail("Seuls les fichiers peuvent être déposés.");
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return fail("Fichier inaccessible : " + platform::os_error_text(error));

    if (size > size_limit)
        return fail(fmt::format("Fichier trop volumineux ({:.1f} Mo) : la limite est de 5 Mo.",
                                static_cast<double>(size) / (1024.0 * 1024.0)));
    return FileCheck{std::string(*name), size, std::string(kind->media_type)};
}

Result<FileInfo> inspect_file(const std::string& path) {
    auto check = validate_file(path);
    if (!check)
        return fail(std::move(check.error()));

    auto stem = split_name(check->name).stem;
    // Only U+0020 ends the number: "12 face.jpg" proposes 12, while a
    // no-break space stays inside it.
    stem = stem.substr(0, stem.find(' '));
    auto idno = trim_white_space(stem);
    if (idno.empty())
        return fail("Impossible de déterminer un numéro d'inventaire à partir du nom du fichier.");
    return FileInfo{std::move(check->name), std::move(idno), check->size};
}

Result<std::string> read_file_bytes(const std::string& path) {
    if (holds_nul(path))
        return fail("Lecture du fichier impossible : " + platform::os_error_text(EINVAL));
    auto bytes = platform::read_whole_file(path, size_limit);
    if (!bytes)
        return fail("Lecture du fichier impossible : " + bytes.error());
    return bytes;
}

Result<std::optional<std::string>> preview_file(const std::string& path) {
    const auto name = last_name(path);
    const auto kind = name ? media_kind(*name) : std::nullopt;
    if (!kind || !kind->previewable)
        return std::optional<std::string>();

    auto bytes = read_file_bytes(path);
    if (!bytes)
        return fail(std::move(bytes.error()));
    // Some 7 MB for a file at the size limit: written once, with room for the
    // two quotes that its answer adds in place.
    const std::string head = fmt::format("data:{};base64,", kind->media_type);
    std::string url;
    url.reserve(head.size() + base64_length(bytes->size()) + 2);
    url += head;
    base64_append(url, *bytes);
    return std::optional<std::string>(std::move(url));
}

} // namespace lumidrop
