#include "core/open_url.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_desktop.hpp"

namespace lumidrop {
namespace {

using lumidrop::testing::RecordingDesktop;

TEST(OpenUrl, OnlyHttpAddressesReachTheBrowser) {
    RecordingDesktop desktop;
    for (const char* refused : {"HTTPS://h/", "Http://h/", "mailto:marie@example.org", "",
                                "file:///etc/passwd", " https://h/", "https:/h/"}) {
        SCOPED_TRACE(refused);
        auto opened = open_url(refused);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Seules les URL http(s) peuvent être ouvertes.");
    }
    // Only the accepted address was ever handed over, and unchanged.
    for (const char* accepted : {"http://h/a b", "https://h/x?y=1#z"}) {
        SCOPED_TRACE(accepted);
        auto opened = open_url(accepted);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(desktop.wait_for_arguments(), std::vector<std::string>{accepted});
    }
}

TEST(OpenUrl, BrowserFailureNamesItsCause) {
    RecordingDesktop desktop(false);
    auto opened = open_url("https://h/");
    ASSERT_FALSE(opened);
    const std::string prefix = "Ouverture du navigateur impossible : ";
    EXPECT_TRUE(opened.error().starts_with(prefix)) << opened.error();
    EXPECT_GT(opened.error().size(), prefix.size());
}

} // namespace
} // namespace lumidrop
