#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumidrop {

// Where a call must come from for a grant to apply.
enum class GrantOrigin : std::uint8_t {
    // The application's own page, as the shell serves it from the embedded assets.
    OwnPage,
};

struct PermissionGrant {
    GrantOrigin origin = GrantOrigin::OwnPage;
    // Wildcard patterns of the file-name kind, matched against the whole label.
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
};

struct PagePermissionSet {
    // Keyed by the operation's exact name, "shell:{module}|{operation}".
    std::map<std::string, std::vector<PermissionGrant>, std::less<>> grants;
    std::set<std::string, std::less<>> denials;
    // False: the application declares no manifest for its own commands, so
    // they need no grant when its own page calls them.
    bool has_app_manifest = false;
};

// The shell operations our shell carries out; each one is granted to the
// main window's own page, and nothing else is.
const std::vector<std::string_view>& granted_shell_operations();

// Fails when a window pattern does not compile.
Result<PagePermissionSet> build_page_permission_set();

// Who sent a call, as the shell sees it.
struct CallSource {
    bool own_page = false;
    std::string_view window_label;
    std::string_view webview_label;
};

enum class CallVerdict : std::uint8_t { ApplicationCommand, ShellOperation, Refused };

bool is_shell_operation(std::string_view name);

// The address of a page that the shell served from the embedded assets.
bool is_own_page_address(std::string_view uri);

inline constexpr std::string_view own_page_origin = "lumidrop://localhost";

// The page's text for a refused call, naming it as the page sent it.
std::string refusal_text(std::string_view name);

// Keeps the set for the shell. The set never changes after start-up; the lock
// only orders the readers on the main thread and wherever else a check runs.
class PermissionAuthority {
public:
    explicit PermissionAuthority(PagePermissionSet set) : set_(std::move(set)) {}

    CallVerdict check(std::string_view name, const CallSource& source) const;

private:
    mutable std::mutex mutex_;
    PagePermissionSet set_;
};

} // namespace lumidrop
