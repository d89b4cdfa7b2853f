#include "core/log.hpp"

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/local_time.hpp"
#include "support/fresh_log_path.hpp"
#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

using testing::Sandbox;
using Log = testing::FreshLogPath;

TEST_F(Log, NothingIsWrittenBeforeThePathIsSet) {
    Sandbox sandbox;
    log_line("lost");
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.root() / "home"));
}

TEST_F(Log, LinesAreTimeStampedAndAppended) {
    Sandbox sandbox;
    auto path = sandbox.root() / "app.log";
    set_log_path(path);
    set_log_path(sandbox.root() / "other.log"); // the first path stays
    log_line("--- démarrage de l'application ---");
    log_line("two\nlines");
    std::string text = Sandbox::read_file(path);
    std::regex pattern(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] --- démarrage de l'application ---\n)"
        R"(\[[^\]]+\] two\nlines\n)");
    EXPECT_TRUE(std::regex_match(text, pattern)) << text;
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "other.log"));
}

TEST_F(Log, MissingFolderLosesLinesUntilItReturns) {
    Sandbox sandbox;
    auto folder = sandbox.root() / "cfg";
    set_log_path(folder / "app.log");
    log_line("lost");
    std::filesystem::create_directories(folder);
    log_line("kept");
    EXPECT_NE(Sandbox::read_file(folder / "app.log").find("] kept\n"), std::string::npos);
    EXPECT_EQ(Sandbox::read_file(folder / "app.log").find("lost"), std::string::npos);
}

TEST_F(Log, ConcurrentLinesStayWhole) {
    Sandbox sandbox;
    auto path = sandbox.root() / "app.log";
    set_log_path(path);
    std::vector<std::thread> threads;
    const std::string a(500, 'a');
    const std::string b(500, 'b');
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                log_line(t % 2 ? a : b);
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream lines(Sandbox::read_file(path));
    std::string line;
    int count = 0;
    std::regex whole(R"(\[[^\]]+\] (a{500}|b{500}))");
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
    }
    EXPECT_EQ(count, 800);
}

TEST_F(Log, TimeStampHasTwoDigitHourAndThreeDigitMillis) {
    // The zone is the process's: the tests after this one get theirs back.
    struct TimeZone {
        std::optional<std::string> saved;
        TimeZone() {
            if (const char* tz = std::getenv("TZ"))
                saved = tz;
            ::setenv("TZ", "UTC", 1);
            ::tzset();
        }
        ~TimeZone() {
            if (saved)
                ::setenv("TZ", saved->c_str(), 1);
            else
                ::unsetenv("TZ");
            ::tzset();
        }
    } utc;
    // 2026-01-02 09:05:03.007 UTC
    auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767344703007));
    EXPECT_EQ(platform::local_time_with_millis(when), "2026-01-02 09:05:03.007");
}

} // namespace
} // namespace lumidrop
