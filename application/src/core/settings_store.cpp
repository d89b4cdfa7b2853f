#include "core/settings_store.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "core/settings_reader.hpp"
#include "platform/credential_store.hpp"
#include "platform/os_error.hpp"
#include "platform/whole_file.hpp"

namespace lumidrop {

// get_settings runs on the main thread and on workers (upload_file), possibly
// while save_settings runs: nothing is held in memory, and the file is only
// ever replaced whole, so a read sees the old or the new settings.

namespace {

// Far above any real settings file, and keeps what a wrong file can cost bounded.
constexpr std::uintmax_t settings_size_limit = 16 * 1024 * 1024;

constexpr const char* password_read_failed =
    "Lecture du mot de passe impossible dans le coffre d'identifiants du système : {}";
constexpr const char* password_store_failed =
    "Enregistrement du mot de passe impossible dans le coffre d'identifiants du système : {}";

// The file's layout: one field per line, the password always empty; it lives
// in the credential store.
std::string settings_file_text(const Settings& s) {
    auto line = [](std::string_view name, const std::string& value) {
        return fmt::format("  {}: {}", compact_json(nlohmann::json(name)),
                           compact_json(nlohmann::json(value)));
    };
    return fmt::format(
        "{{\n{},\n{},\n{},\n{},\n{},\n{}\n}}", line("url", s.url), line("login", s.login),
        line("password", ""), line("object_type", s.object_type),
        line("representation_type", s.representation_type), line("import_path", s.import_path));
}

} // namespace

Result<std::filesystem::path> settings_path(const AppHandle& app) {
    auto folder = app.config_dir();
    if (!folder)
        return fail(fmt::format("Répertoire de configuration introuvable : {}", folder.error()));
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error)
        return fail(fmt::format("Impossible de créer {} : {}", folder->string(),
                                platform::os_error_text(error)));
    return *folder / "settings.json";
}

Result<Settings> get_settings(const AppHandle& app) {
    auto path = settings_path(app);
    if (!path)
        return std::unexpected(path.error());

    // A file that cannot even be examined (it does not exist, most often)
    // means no settings yet; the credential store is left alone.
    std::error_code error;
    auto status = std::filesystem::status(*path, error);
    if (error || !std::filesystem::exists(status))
        return Settings{};

    auto text = platform::read_whole_file(*path, settings_size_limit);
    if (!text)
        return fail(fmt::format("Lecture des réglages impossible : {}", text.error()));
    if (!is_valid_utf8(*text))
        return fail("Lecture des réglages impossible : stream did not contain valid UTF-8");

    auto settings = parse_settings_json(*text);
    if (!settings)
        return fail(fmt::format("Réglages illisibles : {}", settings.error()));

    // A password still in clear in the file wins over the stored one.
    if (settings->password.empty()) {
        auto stored = platform::read_password_entry();
        if (!stored)
            return fail(fmt::format(password_read_failed, stored.error()));
        if (stored->has_value())
            settings->password = std::move(**stored);
    }
    return settings;
}

Result<void> save_settings(const AppHandle& app, const Settings& settings) {
    auto path = settings_path(app);
    if (!path)
        return std::unexpected(path.error());

    auto stored = settings.password.empty()
                      ? platform::delete_password_entry()
                      : platform::write_password_entry(settings.login, settings.password);
    if (!stored)
        return fail(fmt::format(password_store_failed, stored.error()));

    // Written beside the old file and renamed over it, so a failed write (a
    // full disk, say) leaves the previous settings whole.
    if (auto written = platform::replace_file(*path, settings_file_text(settings)); !written)
        return fail(fmt::format("Écriture des réglages impossible : {}", written.error()));
    return {};
}

} // namespace lumidrop
