#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "core/assets.hpp"
#include "core/embedded.hpp"
#include "core/permissions.hpp"

namespace lumidrop {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowSettings {
    std::string label;
    std::string page;
    std::string title;
    int inner_width = 800;
    int inner_height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool centered = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // macOS only; our shell has no such title bar.
    bool title_bar_overlay = false;
    bool hidden_title = false;
    // Dropped files reach the page as shell events, not as the web view's own.
    bool file_drop_handled_by_shell = true;
    bool zoom_hotkeys = false;
    bool private_browsing = false;
    bool created_at_start = true;
};

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_folder;
    std::optional<std::string> development_url;
    std::vector<std::string> packaging_icons;
    std::vector<WindowSettings> windows;
    bool global_script_interface = false;
    std::optional<std::string> content_security_policy;
    bool freeze_prototype = false;
    std::map<std::string, nlohmann::json> plugins;
};

struct ProductInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct AppContext {
    AppConfiguration configuration;
    ProductInfo product_info;
    std::span<const std::uint8_t, window_icon_size * window_icon_size * 4> window_icon;
    PagePermissionSet permissions;
    AssetTable assets;
    std::vector<std::string_view> global_scripts;
};

// Runs on the context-creation thread; fails only on a bad version text or a
// window pattern that does not compile.
Result<AppContext> build_app_context(AssetTable assets);

} // namespace lumidrop
