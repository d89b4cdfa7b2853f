/*
 * Parses semantic version texts and assembles the application's fixed start-up context.
 * parse_semantic_version removes the build suffix after the first '+', then the pre-release after
 * the first '-' of what remains, and finally reads three dot-separated numbers. build_app_context
 * fills in the configuration and its single main window, and runs its own version text through
 * that parser. It then builds the page permission set and bundles everything with the given assets
 * into an AppContext. Errors from the version parse or the permission build are returned
 * unchanged.
 */
#include "app/app_context.hpp"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace lumidrop {

namespace {

// Accepts a non-empty run of dot-separated identifiers, each one non-empty and made only of ASCII
// letters, digits or '-'; "rc.1" passes, while "rc..1" and "rc." fail.
bool is_identifier_text(std::string_view text) {
    if (text.empty())
        return false;
    // The `<=` lets a trailing dot produce a final empty segment that is then rejected: for "1.",
    // start becomes 2 == size, find yields npos, end is 2 == start, so the text fails.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end == start)
            return false;
        for (char c : text.substr(start, end - start))
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
                return false;
        start = end + 1;
    }
    return true;
}

// `whole` serves only the error message. Rejects empty text, non-digits, trailing characters,
// values beyond 64 bits (from_chars reports out of range) and leading zeros, so "0" passes but
// "07" fails.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view whole) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        (text.size() > 1 && text.front() == '0'))
        return fail(fmt::format("invalid semantic version `{}`", whole));
    return value;
}

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    // '+' is cut first so that a '-' inside the build stays there: "1.0.0+b-5" gives build "b-5"
    // and no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!is_identifier_text(version.build))
            return fail(fmt::format("invalid semantic version `{}`", text));
        rest = rest.substr(0, plus);
    }
    // Only the first '-' splits, and '-' is a valid identifier character, so "1.0.0-rc-1" gives
    // pre-release "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!is_identifier_text(version.pre_release))
            return fail(fmt::format("invalid semantic version `{}`", text));
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        if ((i < 2) != (dot != std::string_view::npos))
            return fail(fmt::format("invalid semantic version `{}`", text));
        // For the last part, dot is npos, so substr takes the whole remainder.
        auto number = parse_number(rest.substr(0, dot), text);
        if (!number)
            return std::unexpected(number.error());
        *parts[i] = *number;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

Result<AppContext> build_app_context(AssetTable assets) {
    AppConfiguration configuration;
    configuration.product_name = "Lumidrop";
    configuration.version = "0.3.1";
    configuration.identifier = "com.marrowick.lumidrop";

    WindowSettings main_window;
    main_window.label = "main";
    main_window.page = "index.html";
    main_window.title = "Lumidrop";
    main_window.inner_width = 360;
    main_window.inner_height = 472;
    main_window.resizable = false;
    main_window.maximizable = false;
    main_window.title_bar_overlay = true;
    main_window.hidden_title = true;

    configuration.windows.push_back(std::move(main_window));
    configuration.global_script_interface = true;
    configuration.content_security_policy = std::nullopt;
    configuration.freeze_prototype = false;
    configuration.frontend_folder = "../src";
    configuration.development_url = std::nullopt;
    configuration.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                     "icons/icon.icns", "icons/icon.ico"};

    // The configured version literal itself goes through the parser, so a malformed literal makes
    // building the context fail instead of yielding a zero version.
    auto version = parse_semantic_version(configuration.version);
    if (!version)
        return std::unexpected(version.error());
    // ProductInfo keeps string_views; these point at string literals, which live for the whole
    // program, so the views never dangle.
    ProductInfo product_info{"Lumidrop", *version, "", "Upload de médias vers Tessarion",
                             "lumidrop-app"};

    auto permissions = build_page_permission_set();
    if (!permissions)
        return std::unexpected(permissions.error());

    // The window icon span comes from embedded_window_icon, and the global script list holds
    // exactly the shell's one script.
    return AppContext{std::move(configuration), product_info,      embedded_window_icon(),
                      std::move(*permissions),  std::move(assets), {shell_global_script()}};
}

} // namespace lumidrop
