#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/process_folder.hpp"
#include "support/sandbox.hpp"

namespace lumidrop::testing {

// A private desktop whose default http(s) handler is a script that records
// its arguments, NUL-separated, to a file of its own. Without the handler no
// scheme has a default application.
//
// GIO reads the desktop's folders from the environment once per process, so
// every object shares one private desktop, made on first use and removed at
// exit; each object only turns the handler on or off, and waits until GIO
// has taken the change up. HOME and XDG_CONFIG_HOME come back when the
// object goes; the rest of the environment it sets stays.
class RecordingDesktop {
public:
    explicit RecordingDesktop(bool with_handler = true) {
        const auto& root = this->root();
        const auto config = root / "config";
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
        // No session bus: GIO must neither reach a real one nor start one.
        const auto no_bus = "unix:path=" + (root / "no-bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
        ::unsetenv("GTK_USE_PORTAL");

        std::error_code ignored;
        std::filesystem::remove(record_path(), ignored);
        const auto list = config / "mimeapps.list";
        if (with_handler) {
            // Renamed into place, so that GIO never reads half a file.
            std::ofstream(config / "mimeapps.list.tmp")
                << "[Default Applications]\n"
                   "x-scheme-handler/http=lumidrop-recorder.desktop\n"
                   "x-scheme-handler/https=lumidrop-recorder.desktop\n";
            std::filesystem::rename(config / "mimeapps.list.tmp", list);
        } else {
            std::filesystem::remove(list, ignored);
        }
        wait_until_seen(with_handler);
    }

    RecordingDesktop(const RecordingDesktop&) = delete;
    RecordingDesktop& operator=(const RecordingDesktop&) = delete;

    std::filesystem::path record_path() const { return root() / "argv"; }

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
    static const std::filesystem::path& root() {
        static const std::filesystem::path made = [] {
            const auto folder = make_process_folder("lumidrop-desktop");
            std::filesystem::create_directories(folder / "data" / "applications");
            std::filesystem::create_directories(folder / "config");
            const auto recorder = folder / "recorder";
            std::ofstream(recorder) << "#!/bin/sh\n"
                                       "out=\"$1\"; shift\n"
                                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > "
                                       "\"$out.tmp\"\n"
                                       "mv \"$out.tmp\" \"$out\"\n";
            std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
            std::ofstream(folder / "data" / "applications" / "lumidrop-recorder.desktop")
                << "[Desktop Entry]\nType=Application\nName=Recorder\n"
                   "Exec="
                << recorder.string() << " " << (folder / "argv").string()
                << " %u\n"
                   "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
            return folder;
        }();
        return made;
    }

    // GIO notices a changed list through a file monitor on a thread of its own.
    static void wait_until_seen(bool with_handler) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool as_expected = true;
            for (const char* scheme : {"http", "https"}) {
                GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
                as_expected = as_expected && (handler != nullptr) == with_handler;
                if (handler != nullptr)
                    g_object_unref(handler);
            }
            if (as_expected)
                return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "GIO did not take up the private desktop's change";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // A private HOME for the test, as the other sandboxed tests have.
    Sandbox sandbox_;
};

} // namespace lumidrop::testing
