/*
 * Gives one test a fresh temporary folder with a home inside it, and points HOME and
 * XDG_CONFIG_HOME there for the object's life. When the object goes, it puts back their earlier
 * values, or unsets them if they were unset. It then removes the folder, even one holding folders
 * the test made read-only. write_file and read_file are helpers for paths under that root.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace lumidrop::testing {

// A private HOME and configuration root for one test, removed afterwards.
class Sandbox {
public:
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumidrop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // Saved before setenv overwrites them. nullopt records a variable that was unset, so the
        // destructor unsets it rather than setting it to an empty value.
        saved_home_ = env("HOME");
        saved_xdg_ = env("XDG_CONFIG_HOME");
        std::filesystem::create_directories(home());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    }

    ~Sandbox() {
        restore("HOME", saved_home_);
        restore("XDG_CONFIG_HOME", saved_xdg_);
        // Every error is swallowed, so the destructor never throws, even when the folder is
        // already gone.
        std::error_code ignored;
        // Read-only folders made by a test must not outlive it.
        for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        // This succeeds on read-only folders only because the loop above first added owner read,
        // write and search to every entry.
        std::filesystem::remove_all(root_, ignored);
    }

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config_dir() const {
        // This lies under the same .config that XDG_CONFIG_HOME names, so code that reads the
        // variable finds this folder.
        return home() / ".config" / "com.marrowick.lumidrop";
    }

    // A relative path is joined under root_, not home(). An absolute path such as config_dir() /
    // "x" replaces root_ under std::filesystem joining. Missing parent folders are made first.
    std::filesystem::path write_file(const std::filesystem::path& relative,
                                     const std::string& bytes) const {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Gives an empty string for a missing or unreadable file, because the failed stream yields no
    // characters.
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static std::optional<std::string> env(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path root_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_xdg_;
};

} // namespace lumidrop::testing
