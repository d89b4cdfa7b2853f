/*
 * Checks that open_in_default_browser hands a URL to the desktop's registered handler as exactly
 * one argument, byte for byte, even when the URL holds spaces, quotes and shell syntax. It also
 * checks that a missing handler yields a non-empty error.
 */
#include "platform/open_url.hpp"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_desktop.hpp"

namespace lumidrop::platform {
namespace {

namespace fs = std::filesystem;
using lumidrop::testing::RecordingDesktop;

TEST(OpenUrl, HandsTheAddressUnchangedAsOneArgument) {
    RecordingDesktop desktop;
    const char* urls[] = {
        "https://collections.example/index.php/editor/objects/ObjectEditor/Edit/object_id/42",
        "http://h/a b?q=\"x\"&r='y';z=$(touch pwned)`id`|cat>f",
        "https://h/%20%22;$HOME",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        auto opened = open_in_default_browser(url);
        ASSERT_TRUE(opened) << opened.error();
        auto args = desktop.wait_for_arguments();
        ASSERT_TRUE(args) << "the handler never ran";
        EXPECT_EQ(*args, std::vector<std::string>{url});
    }
    // Had any URL passed through a shell, the command substitution in the second one would have
    // created this file in the working directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(OpenUrl, NoRegisteredHandlerGivesTheSystemDescription) {
    RecordingDesktop desktop(false);
    auto opened = open_in_default_browser("https://h/");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
}

} // namespace
} // namespace lumidrop::platform
