/*
 * Implements the three commands that reach the server, each on top of a replaceable backend
 * factory. Every command first passes its settings through backend_for, which checks them before
 * asking the factory for a backend. The command then runs its operations one after another on that
 * backend, which is destroyed on return. Only upload_file loads stored settings, and only after
 * the inventory number, the file checks and the file read succeeded.
 */
#include "app/server_commands.hpp"

#include <cstddef>
#include <memory>
#include <span>

#include "base/text.hpp"
#include "core/file_checks.hpp"

namespace lumidrop {

Result<void> check_settings(const Settings& settings) {
    // Not trimmed: a value made of spaces counts as filled.
    if (settings.url.empty() || settings.login.empty() || settings.password.empty())
        return fail("Réglages incomplets : renseignez l'adresse, le login et le mot de passe via "
                    "l'icône réglages.");
    if (!settings.url.starts_with("http://") && !settings.url.starts_with("https://"))
        return fail("L'adresse de l'instance doit commencer par http:// ou https://");
    return {};
}

namespace {

// Every command checks the settings before it builds a client from them.
Result<std::unique_ptr<Backend>> backend_for(const Settings& settings,
                                             const BackendFactory& detect) {
    // A settings error returns before the factory runs, so no probe reaches the network.
    if (auto checked = check_settings(settings); !checked)
        return fail(checked.error());
    return detect(settings);
}

} // namespace

Result<ConnectionInfo> test_connection(const Settings& settings, const BackendFactory& detect) {
    auto backend = backend_for(settings, detect);
    if (!backend)
        return fail(backend.error());
    // A successful test yields the user name the backend reports.
    auto username = (*backend)->test_connection();
    if (!username)
        return fail(username.error());
    ConnectionInfo info;
    info.username = std::move(*username);
    info.version = (*backend)->api_version();
    // Any version other than GraphqlV2 is labelled as the JSON v1.7 API.
    info.version_label = info.version == ApiVersion::GraphqlV2 ? "GraphQL v2" : "API JSON v1.7";
    return info;
}

Result<TypeLists> fetch_types(const Settings& settings, const BackendFactory& detect) {
    auto backend = backend_for(settings, detect);
    if (!backend)
        return fail(backend.error());
    // One after the other: the client's operations never overlap.
    auto objects = (*backend)->list_types("tq_objects");
    if (!objects)
        return fail(objects.error());
    auto representations = (*backend)->list_types("tq_object_representations");
    if (!representations)
        return fail(representations.error());
    return TypeLists{std::move(*objects), std::move(*representations)};
}

Result<UploadResult> upload_file(const AppHandle& app, const std::string& path,
                                 const std::string& idno, const SettingsLoader& load,
                                 const BackendFactory& detect) {
    // Surrounding white space is trimmed, so a number of spaces only counts as empty.
    std::string number = trim_white_space(idno);
    if (number.empty())
        return fail("Le numéro d'inventaire est vide.");
    // The checked file's name, not the full path, is what the upload sends.
    auto checked = validate_file(path);
    if (!checked)
        return fail(checked.error());
    // The file is read before the settings, and sent as read.
    auto bytes = read_file_bytes(path);
    if (!bytes)
        return fail(bytes.error());
    // Settings are loaded only now, so a local failure never touches the settings store.
    auto settings = load(app);
    if (!settings)
        return fail(settings.error());
    auto backend = backend_for(*settings, detect);
    if (!backend)
        return fail(backend.error());
    // The bytes are viewed as std::byte without a copy; the buffer lives until the upload returns.
    return (*backend)->upload(number, checked->name, std::as_bytes(std::span(*bytes)));
}

} // namespace lumidrop
