#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/log.hpp"

namespace lumidrop::testing {

// The log path is fixed once per process, so every test of a process shares
// one app.log; a capture reads only the lines written since it was made.
class LogCapture {
public:
    LogCapture() : offset_(size()) {}

    // The messages, without their time stamps, in the order written.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::string text = read().substr(offset_);
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            auto stamp_end = line.find("] ");
            if (line.starts_with("[") && stamp_end != std::string::npos)
                out.push_back(line.substr(stamp_end + 2));
            else if (!out.empty())
                out.back() += "\n" + line;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return out;
    }

    // Everything written since, time stamps included.
    std::string text() const { return read().substr(offset_); }

private:
    struct File {
        std::filesystem::path path;
        File() {
            path = std::filesystem::temp_directory_path() /
                   ("lumidrop-graphql-tests-" + std::to_string(::getpid()) + ".log");
            std::filesystem::remove(path);
            set_log_path(path);
        }
        ~File() { std::filesystem::remove(path); }
    };

    static const std::filesystem::path& path() {
        static File file;
        return file.path;
    }
    static std::string read() {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::size_t size() { return read().size(); }

    std::size_t offset_;
};

} // namespace lumidrop::testing
