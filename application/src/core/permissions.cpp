/*
 * Decides whether the embedded page may make a call. A fixed list of shell operations becomes a
 * permission set in which each operation is granted to the own page in the window labelled "main".
 * PermissionAuthority holds that set, and check() classifies each call by its name and source as
 * an application command, a shell operation, or refused.
 */
#include "core/permissions.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

namespace lumidrop {

namespace {

// A pattern compiles when its brackets close and it does not end in a lone
// escape; fnmatch would otherwise read it literally and match something else.
bool pattern_compiles(std::string_view pattern) {
    // An empty pattern is rejected outright.
    if (pattern.empty())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            // A backslash escapes the next byte, which is skipped; a trailing backslash has
            // nothing to escape.
            if (++i == pattern.size())
                return false;
        } else if (pattern[i] == '[') {
            // Searching from i + 2 lets a "]" right after "[" count as a member, so "[]a]" is one
            // bracket; the loop resumes after its closing "]".
            std::size_t close = pattern.find(']', i + 2);
            if (close == std::string_view::npos)
                return false;
            i = close;
        }
    }
    return true;
}

bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    // fnmatch needs a NUL-terminated string, so the view is copied once for all patterns; an empty
    // pattern list never matches.
    std::string text(label);
    for (const auto& pattern : patterns)
        if (::fnmatch(pattern.c_str(), text.c_str(), 0) == 0)
            return true;
    return false;
}

} // namespace

const std::vector<std::string_view>& granted_shell_operations() {
    static const std::vector<std::string_view> operations{
        "shell:event|listen",
        "shell:event|unlisten",
        "shell:event|emit",
        "shell:event|emit_to",
        "shell:window|start_dragging",
        "shell:window|internal_toggle_maximize",
        "shell:window|title",
        "shell:window|inner_size",
        "shell:window|outer_size",
        "shell:window|scale_factor",
        "shell:window|is_maximized",
        "shell:window|is_resizable",
        "shell:window|is_maximizable",
        "shell:window|is_minimizable",
        "shell:window|is_closable",
        "shell:window|is_decorated",
        "shell:window|is_visible",
        "shell:app|name",
        "shell:app|version",
        "shell:app|identifier",
    };
    return operations;
}

Result<PagePermissionSet> build_page_permission_set() {
    PagePermissionSet set;
    for (std::string_view operation : granted_shell_operations()) {
        // Each grant allows windows labelled "main" and lists no webview patterns, so only the
        // window label can match it.
        PermissionGrant grant{GrantOrigin::OwnPage, {"main"}, {}};
        // Checked here so that a bad pattern fails start-up rather than being read literally when
        // calls are checked.
        for (const auto& pattern : grant.window_patterns)
            if (!pattern_compiles(pattern))
                return fail(fmt::format("invalid window pattern `{}`", pattern));
        set.grants[std::string(operation)].push_back(std::move(grant));
    }
    return set;
}

bool is_shell_operation(std::string_view name) {
    // Needs both the "shell:" prefix and a "|" separator; "shell:event" alone is not a shell
    // operation.
    return name.starts_with("shell:") && name.find('|') != std::string_view::npos;
}

bool is_own_page_address(std::string_view uri) {
    if (!uri.starts_with(own_page_origin))
        return false;
    uri.remove_prefix(own_page_origin.size());
    // "lumidrop://localhost.example/" or "lumidrop://localhost:8080/" are other origins.
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

std::string refusal_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

CallVerdict PermissionAuthority::check(std::string_view name, const CallSource& source) const {
    // Classified before the lock is taken, since it reads only the name.
    bool shell_operation = is_shell_operation(name);
    std::lock_guard lock(mutex_);
    // While there is no app manifest, application commands from the own page pass without any
    // lookup; shell operations and calls from other pages go on to the lists below.
    if (!shell_operation && source.own_page && !set_.has_app_manifest)
        return CallVerdict::ApplicationCommand;
    // A denial wins over any grant for the same name.
    if (set_.denials.contains(name))
        return CallVerdict::Refused;
    auto found = set_.grants.find(name);
    if (found == set_.grants.end())
        return CallVerdict::Refused;
    for (const auto& grant : found->second) {
        // OwnPage is the only origin, so a grant applies only to calls from the own page, and then
        // only when either label matches.
        bool origin_matches = grant.origin == GrantOrigin::OwnPage && source.own_page;
        if (origin_matches && (label_matches(grant.webview_patterns, source.webview_label) ||
                               label_matches(grant.window_patterns, source.window_label)))
            return shell_operation ? CallVerdict::ShellOperation : CallVerdict::ApplicationCommand;
    }
    return CallVerdict::Refused;
}

} // namespace lumidrop
