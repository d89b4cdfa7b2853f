/*
 * Checks the semantic-version parser against accepted and rejected texts. It then builds the
 * application context from the embedded asset table and compares its configuration, main window,
 * product information and derived fields with the compiled-in values.
 */
#include "app/app_context.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lumidrop {
namespace {

TEST(AppContext, SemanticVersions) {
    // One input and the version it should parse to, or nullopt when it must be rejected.
    struct Case {
        std::string_view text;
        std::optional<SemanticVersion> version;
    };
    for (const Case& c : {
             // Rejected below: two or four parts, a leading zero, letters, an empty pre-release or
             // an empty pre-release identifier, a sign in the patch part, and the empty text.
             Case{"0.3.1", SemanticVersion{0, 3, 1, "", ""}},
             Case{"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
             Case{"1.2.3-rc.1+build.5", SemanticVersion{1, 2, 3, "rc.1", "build.5"}},
             Case{"1.2.3+meta-data", SemanticVersion{1, 2, 3, "", "meta-data"}},
             Case{"0.3", std::nullopt},
             Case{"0.3.1.0", std::nullopt},
             Case{"01.2.3", std::nullopt},
             Case{"a.b.c", std::nullopt},
             Case{"1.2.3-", std::nullopt},
             Case{"1.2.3-rc..1", std::nullopt},
             Case{"1.2.-3", std::nullopt},
             Case{"", std::nullopt},
         }) {
        SCOPED_TRACE(std::string(c.text));
        // Every rejection reports the same message, with the input quoted in backticks.
        auto parsed = parse_semantic_version(c.text);
        // Asserted first, so *c.version is read only when both sides hold a value.
        ASSERT_EQ(parsed.has_value(), c.version.has_value());
        if (parsed)
            EXPECT_EQ(*parsed, *c.version);
        else
            EXPECT_EQ(parsed.error(), "invalid semantic version `" + std::string(c.text) + "`");
    }
}

TEST(AppContext, TheCompiledInRecords) {
    AssetTable assets = embedded_asset_table();
    // Counted before the table is moved into the build, so the test can check that the context
    // keeps every row.
    std::size_t rows = assets.entries.size();
    auto built = build_app_context(std::move(assets));
    ASSERT_TRUE(built.has_value()) << built.error();
    const AppContext& context = *built;

    const AppConfiguration& configuration = context.configuration;
    EXPECT_EQ(configuration.product_name, "Lumidrop");
    EXPECT_EQ(configuration.version, "0.3.1");
    EXPECT_EQ(configuration.identifier, "com.marrowick.lumidrop");
    EXPECT_EQ(configuration.frontend_folder, "../src");
    EXPECT_FALSE(configuration.development_url.has_value());
    EXPECT_FALSE(configuration.content_security_policy.has_value());
    EXPECT_TRUE(configuration.global_script_interface);
    EXPECT_FALSE(configuration.freeze_prototype);
    EXPECT_TRUE(configuration.plugins.empty());
    EXPECT_EQ(
        configuration.packaging_icons,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));

    // Asserted rather than expected, so [0] below is never read on an empty list.
    ASSERT_EQ(configuration.windows.size(), 1u);
    const WindowSettings& window = configuration.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "Lumidrop");
    EXPECT_EQ(window.inner_width, 360);
    EXPECT_EQ(window.inner_height, 472);
    EXPECT_FALSE(window.resizable);
    EXPECT_FALSE(window.maximizable);
    EXPECT_TRUE(window.minimizable);
    EXPECT_TRUE(window.closable);
    EXPECT_TRUE(window.decorations);
    EXPECT_FALSE(window.centered);
    EXPECT_TRUE(window.file_drop_handled_by_shell);
    EXPECT_FALSE(window.zoom_hotkeys);

    EXPECT_EQ(context.product_info.name, "Lumidrop");
    EXPECT_EQ(context.product_info.version, (SemanticVersion{0, 3, 1, "", ""}));
    EXPECT_EQ(context.product_info.authors, "");
    EXPECT_EQ(context.product_info.description, "Upload de médias vers Tessarion");
    EXPECT_EQ(context.product_info.package_name, "lumidrop-app");

    // Derived fields: the byte size of the window icon, the asset rows carried over, a non-empty
    // set of permission grants, and a single global script that mentions the marker name.
    EXPECT_EQ(context.window_icon.size(), 4096u);
    EXPECT_EQ(context.assets.entries.size(), rows);
    EXPECT_FALSE(context.permissions.grants.empty());
    ASSERT_EQ(context.global_scripts.size(), 1u);
    EXPECT_NE(context.global_scripts[0].find("__LUMIDROP__"), std::string_view::npos);
}

} // namespace
} // namespace lumidrop
