#include "platform/open_url.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/sandbox.hpp"

namespace lumidrop::platform {
namespace {

namespace fs = std::filesystem;
using lumidrop::testing::Sandbox;

// A private desktop whose default http(s) handler is a script that records
// its arguments, NUL-separated, to a file of its own.
class RecordingDesktop {
public:
    RecordingDesktop() {
        const auto data = sandbox_.root() / "data";
        const auto config = sandbox_.home() / ".config";
        recorder_ = sandbox_.write_file(
            "bin/recorder", "#!/bin/sh\n"
                            "out=\"$1\"; shift\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                            "mv \"$out.tmp\" \"$out\"\n");
        fs::permissions(recorder_, fs::perms::owner_all);
        sandbox_.write_file("data/applications/lumidrop-recorder.desktop",
                            "[Desktop Entry]\nType=Application\nName=Recorder\n"
                            "Exec=" +
                                recorder_.string() + " " + record_path().string() +
                                " %u\n"
                                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        sandbox_.write_file("home/.config/mimeapps.list",
                            "[Default Applications]\n"
                            "x-scheme-handler/http=lumidrop-recorder.desktop\n"
                            "x-scheme-handler/https=lumidrop-recorder.desktop\n");
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
        // No session bus: GIO must neither reach a real one nor start one.
        const auto no_bus = "unix:path=" + (sandbox_.root() / "no-bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
        ::unsetenv("GTK_USE_PORTAL");
    }

    fs::path record_path() const { return sandbox_.root() / "argv"; }

    // The recorded arguments once the handler has run, or nothing after 10 s.
    std::optional<std::vector<std::string>> wait_for_arguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(record_path())) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto bytes = Sandbox::read_file(record_path());
        std::vector<std::string> args;
        for (std::size_t start = 0; start < bytes.size();) {
            auto end = bytes.find('\0', start);
            args.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        fs::remove(record_path());
        return args;
    }

private:
    Sandbox sandbox_;
    fs::path recorder_;
};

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
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(OpenUrl, NoRegisteredHandlerGivesTheSystemDescription) {
    RecordingDesktop desktop;
    auto opened = open_in_default_browser("lumidrop-none:x");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
}

} // namespace
} // namespace lumidrop::platform
