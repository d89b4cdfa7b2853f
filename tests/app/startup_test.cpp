#include "app/startup.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/fresh_log_path.hpp"
#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
// Each case starts as a fresh process would, with the log path unset.
using Startup = testing::FreshLogPath;

const std::regex
    start_line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] --- démarrage de l'application ---\n)");

class UnresolvableFolder final : public AppHandle {
public:
    Result<fs::path> config_dir() const override { return fail("unknown path"); }
};

TEST_F(Startup, FirstStartCreatesTheFolderAndLogsTheStartLine) {
    Sandbox sandbox;
    open_app_log(PlatformAppHandle{});
    ASSERT_TRUE(fs::is_directory(sandbox.config_dir()));
    auto text = Sandbox::read_file(sandbox.config_dir() / "app.log");
    EXPECT_TRUE(std::regex_match(text, start_line)) << text;
}

TEST_F(Startup, LaterStartAppendsOneLineAndKeepsEarlierOnes) {
    Sandbox sandbox;
    const std::string earlier = "[2026-01-01 10:00:00.000] earlier\n";
    sandbox.write_file(fs::relative(sandbox.config_dir() / "app.log", sandbox.root()), earlier);
    open_app_log(PlatformAppHandle{});
    auto text = Sandbox::read_file(sandbox.config_dir() / "app.log");
    ASSERT_TRUE(text.starts_with(earlier)) << text;
    EXPECT_TRUE(std::regex_match(text.substr(earlier.size()), start_line)) << text;
}

TEST_F(Startup, UnresolvableFolderTurnsLoggingOffForGood) {
    Sandbox sandbox;
    open_app_log(UnresolvableFolder{});
    // No path was set, so later lines go nowhere either.
    log_line("lost");
    EXPECT_TRUE(fs::is_empty(sandbox.home()));
}

TEST_F(Startup, FolderThatCannotBeMadeLosesTheStartLineButKeepsThePath) {
    Sandbox sandbox;
    // A file stands where the folder should be.
    sandbox.write_file(fs::relative(sandbox.config_dir(), sandbox.root()), "not a folder");
    open_app_log(PlatformAppHandle{});
    EXPECT_TRUE(fs::is_regular_file(sandbox.config_dir()));

    fs::remove(sandbox.config_dir());
    fs::create_directories(sandbox.config_dir());
    log_line("back");
    auto text = Sandbox::read_file(sandbox.config_dir() / "app.log");
    EXPECT_TRUE(text.ends_with("] back\n")) << text;
    EXPECT_EQ(text.find("démarrage"), std::string::npos);
}

} // namespace
} // namespace lumidrop
