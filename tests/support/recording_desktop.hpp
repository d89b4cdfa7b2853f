#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

namespace lumidrop::testing {

// A private desktop whose default http(s) handler is a script that records
// its arguments, NUL-separated, to a file of its own. Without the handler no
// scheme has a default application. The environment it sets is left for the
// rest of the process: ctest runs each case in a process of its own.
class RecordingDesktop {
public:
    explicit RecordingDesktop(bool with_handler = true) {
        const auto data = sandbox_.root() / "data";
        const auto config = sandbox_.home() / ".config";
        recorder_ = sandbox_.write_file(
            "bin/recorder", "#!/bin/sh\n"
                            "out=\"$1\"; shift\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                            "mv \"$out.tmp\" \"$out\"\n");
        std::filesystem::permissions(recorder_, std::filesystem::perms::owner_all);
        sandbox_.write_file("data/applications/lumidrop-recorder.desktop",
                            "[Desktop Entry]\nType=Application\nName=Recorder\n"
                            "Exec=" +
                                recorder_.string() + " " + record_path().string() +
                                " %u\n"
                                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        if (with_handler)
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

    std::filesystem::path record_path() const { return sandbox_.root() / "argv"; }

    // The recorded arguments once the handler has run, or nothing after 10 s.
    std::optional<std::vector<std::string>> wait_for_arguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(record_path())) {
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
        std::filesystem::remove(record_path());
        return args;
    }

private:
    Sandbox sandbox_;
    std::filesystem::path recorder_;
};

} // namespace lumidrop::testing
