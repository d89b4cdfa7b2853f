/*
 * Checks how the credential store, and the settings built on it, behave when no Secret Service
 * answers. The suite points the session bus at a socket path that does not exist and drops DISPLAY
 * before any test runs. Each store call must fail within six seconds, and all three must fail with
 * one shared text. save_settings and get_settings must wrap that text in their French sentences
 * and leave the settings file on disk as it was.
 */
#include "platform/credential_store.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/app_handle.hpp"
#include "core/settings_store.hpp"
#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

namespace fs = std::filesystem;

// A session bus address that leads nowhere: no Secret Service can be reached.
// Set before anything in the process talks to D-Bus.
class NoSecretService : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so both fixtures and every call see the unreachable
    // bus; the third argument of setenv overwrites any address the environment already had.
    static void SetUpTestSuite() {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumidrop-no-bus", 1);
        ::unsetenv("DISPLAY");
    }
    testing::Sandbox sandbox;
    PlatformAppHandle app;
};

// Runs f and hands back its result so the caller can go on asserting on it; a call that took six
// seconds or more fails the test without stopping it.
template <class F> auto timed(F&& f) {
    auto started = std::chrono::steady_clock::now();
    auto result = f();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    return result;
}

TEST_F(NoSecretService, EveryCallFailsQuicklyWithTheLibraryDescription) {
    auto read = timed([] { return platform::read_password_entry(); });
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(read.error().empty());
    auto written = timed([] { return platform::write_password_entry("emile", "pw"); });
    ASSERT_FALSE(written.has_value());
    // The write and delete errors must equal the read error word for word, so all three calls
    // report one shared description.
    EXPECT_EQ(written.error(), read.error());
    auto deleted = timed([] { return platform::delete_password_entry(); });
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), read.error());
}

TEST_F(NoSecretService, StoreFailuresNameThePasswordAndLeaveTheFile) {
    auto cause = platform::read_password_entry().error();
    const std::string previous = R"({"url":"kept"})";
    auto file = sandbox.write_file(sandbox.config_dir() / "settings.json", previous);

    EXPECT_EQ(save_settings(app, Settings{"u", "emile", "pw", "", "", ""}),
              Result<void>(fail("Enregistrement du mot de passe impossible dans le coffre "
                                "d'identifiants du système : " +
                                cause)));
    // With an empty password the save is still expected to fail with the same sentence, and
    // neither save may touch the file.
    EXPECT_EQ(save_settings(app, Settings{"u", "emile", "", "", "", ""}),
              Result<void>(fail("Enregistrement du mot de passe impossible dans le coffre "
                                "d'identifiants du système : " +
                                cause)));
    EXPECT_EQ(testing::Sandbox::read_file(file), previous);

    EXPECT_EQ(get_settings(app),
              Result<Settings>(fail("Lecture du mot de passe impossible dans le coffre "
                                    "d'identifiants du système : " +
                                    cause)));

    // A password in clear in the file needs no store.
    sandbox.write_file(sandbox.config_dir() / "settings.json", R"({"password":"clear"})");
    EXPECT_EQ(get_settings(app), Result<Settings>(Settings{"", "", "clear", "", "", ""}));
}

} // namespace
} // namespace lumidrop
