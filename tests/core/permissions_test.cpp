/*
 * Tests the permission set built for the application's page and the PermissionAuthority that
 * judges each call against it. Application commands pass without a grant from the own page in any
 * window. Shell operations pass only with a grant, and every grant is limited to the window
 * labelled main and the own page. Anything else is refused. It also pins which addresses count as
 * the own page, and the text of a refusal.
 */
#include "core/permissions.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

// The application's commands; none of them may appear among the grants, since they pass by another
// route.
constexpr std::string_view application_commands[] = {
    "open_url",      "inspect_file",    "preview_file", "get_settings",
    "save_settings", "test_connection", "fetch_types",  "upload_file"};

// Builds a checker from a fresh permission set; value() assumes building succeeds.
PermissionAuthority authority() {
    return PermissionAuthority(build_page_permission_set().value());
}

TEST(Permissions, OwnPageRunsTheApplicationCommandsWithoutAGrant) {
    auto set = build_page_permission_set().value();
    EXPECT_FALSE(set.has_app_manifest);
    auto checker = authority();
    for (std::string_view command : application_commands) {
        SCOPED_TRACE(std::string(command));
        EXPECT_FALSE(set.grants.contains(command));
        // The leading true marks a call from the own page; the verdict does not depend on the
        // window label for these commands.
        EXPECT_EQ(checker.check(command, {true, "main", "main"}), CallVerdict::ApplicationCommand);
        // Another window of the application still shows the application's own page.
        EXPECT_EQ(checker.check(command, {true, "other", "other"}),
                  CallVerdict::ApplicationCommand);
        // From any other origin even an application command is refused, so the origin alone
        // decides here.
        EXPECT_EQ(checker.check(command, {false, "main", "main"}), CallVerdict::Refused);
    }
}

TEST(Permissions, ShellOperationsNeedAGrantForTheMainWindowsOwnPage) {
    auto checker = authority();
    struct Case {
        std::string_view name;
        CallSource source;
        CallVerdict verdict;
    };
    // The one source the grants accept: the own page in the window labelled main.
    const CallSource own{true, "main", "main"};
    // The granted operations are event listening and emitting plus read-only window and app
    // queries. Names match exactly and case-sensitively, so LISTEN is refused, and a label that
    // merely starts with main does not match the pattern.
    for (const Case& c : {
             Case{"shell:event|listen", own, CallVerdict::ShellOperation},
             Case{"shell:event|unlisten", own, CallVerdict::ShellOperation},
             Case{"shell:event|emit", own, CallVerdict::ShellOperation},
             Case{"shell:event|emit_to", own, CallVerdict::ShellOperation},
             Case{"shell:window|start_dragging", own, CallVerdict::ShellOperation},
             Case{"shell:window|internal_toggle_maximize", own, CallVerdict::ShellOperation},
             Case{"shell:window|title", own, CallVerdict::ShellOperation},
             Case{"shell:window|inner_size", own, CallVerdict::ShellOperation},
             Case{"shell:window|scale_factor", own, CallVerdict::ShellOperation},
             Case{"shell:app|name", own, CallVerdict::ShellOperation},
             Case{"shell:app|version", own, CallVerdict::ShellOperation},
             Case{"shell:app|identifier", own, CallVerdict::ShellOperation},
             // Operations that change the window or make others are not in the set.
             Case{"shell:window|set_title", own, CallVerdict::Refused},
             Case{"shell:window|close", own, CallVerdict::Refused},
             Case{"shell:window|toggle_maximize", own, CallVerdict::Refused},
             Case{"shell:window|set_size", own, CallVerdict::Refused},
             Case{"shell:webview|create_webview_window", own, CallVerdict::Refused},
             Case{"shell:app|default_window_icon", own, CallVerdict::Refused},
             Case{"shell:event|LISTEN", own, CallVerdict::Refused},
             // The window pattern is `main` and nothing else; the origin is ours alone.
             Case{"shell:event|listen", {true, "mainx", "mainx"}, CallVerdict::Refused},
             Case{"shell:event|listen", {true, "other", "other"}, CallVerdict::Refused},
             Case{"shell:event|listen", {false, "main", "main"}, CallVerdict::Refused},
             Case{"shell:window|title", {false, "main", "main"}, CallVerdict::Refused},
         }) {
        // The trace names the call, its window and its origin, so a failure in the long list shows
        // which case broke.
        SCOPED_TRACE(std::string(c.name) + " from " + std::string(c.source.window_label) +
                     (c.source.own_page ? " (own page)" : " (other origin)"));
        EXPECT_EQ(checker.check(c.name, c.source), c.verdict);
    }
}

// The set holds grants and no denials, only for shell operations, and exactly one grant per
// operation.
TEST(Permissions, EveryGrantIsForTheMainWindowsOwnPage) {
    auto set = build_page_permission_set().value();
    EXPECT_TRUE(set.denials.empty());
    // Equal counts tie the grant map to granted_shell_operations without listing it again.
    EXPECT_EQ(set.grants.size(), granted_shell_operations().size());
    for (const auto& [name, grants] : set.grants) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_shell_operation(name));
        // ASSERT ends the test before grants[0] is read if the list is not exactly one long.
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0].origin, GrantOrigin::OwnPage);
        // The window pattern is exactly main, and no webview patterns are given.
        EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"});
        EXPECT_TRUE(grants[0].webview_patterns.empty());
    }
}

// Only the lumidrop scheme with host localhost, and no port or user part, counts as the own page,
// with any or no path or fragment. A host that merely begins with localhost, other schemes, the
// address embedded in a data: URI and the empty string do not.
TEST(Permissions, OwnPageAddresses) {
    struct Case {
        std::string_view uri;
        bool own;
    };
    for (const Case& c :
         {Case{"lumidrop://localhost/index.html", true}, Case{"lumidrop://localhost/", true},
          Case{"lumidrop://localhost", true}, Case{"lumidrop://localhost/index.html#x", true},
          Case{"lumidrop://localhost.example/index.html", false},
          Case{"lumidrop://localhost:8080/index.html", false},
          Case{"lumidrop://localhost@evil/index.html", false},
          Case{"lumidrop://other/index.html", false}, Case{"http://localhost/index.html", false},
          Case{"file:///tmp/index.html", false},
          Case{"data:text/html,lumidrop://localhost/", false}, Case{"about:blank", false},
          Case{"", false}}) {
        SCOPED_TRACE(std::string(c.uri));
        EXPECT_EQ(is_own_page_address(c.uri), c.own);
    }
}

TEST(Permissions, RefusalNamesTheCallAsSent) {
    // The message embeds the call name exactly as sent, for commands and shell operations alike.
    EXPECT_EQ(refusal_text("upload_file"), "Command upload_file not allowed by ACL");
    EXPECT_EQ(refusal_text("shell:window|set_title"),
              "Command shell:window|set_title not allowed by ACL");
}

} // namespace
} // namespace lumidrop
