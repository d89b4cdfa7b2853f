#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/process_folder.hpp"

namespace lumidrop::testing {

// The lines that app.log gained since this object was made, without their
// time stamps. The log path is fixed once per process, so every test of an
// executable that reads the log shares one private file; tests within one
// process run one after the other, so each sees only its own lines.
class LogCapture {
public:
    LogCapture() : offset_(size()) {}

    static const std::filesystem::path& path() {
        static const std::filesystem::path file = [] {
            auto log = make_process_folder("lumidrop-log") / "app.log";
            set_log_path(log);
            return log;
        }();
        return file;
    }

    // The whole text written since, time stamps included.
    std::string text() const {
        std::ifstream in(path(), std::ios::binary);
        std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return offset_ < all.size() ? all.substr(offset_) : std::string{};
    }

    // Each new line without "[stamp] " and the line feed.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            std::string line = all.substr(start, end - start);
            std::size_t stamp_end = line.find("] ");
            out.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return out;
    }

private:
    static std::size_t size() {
        std::error_code ignored;
        auto bytes = std::filesystem::file_size(path(), ignored);
        return ignored ? 0 : static_cast<std::size_t>(bytes);
    }

    std::size_t offset_;
};

} // namespace lumidrop::testing
