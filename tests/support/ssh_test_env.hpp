#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace lumidrop::testing {

// What tests/support/ssh_netns.sh set up for this run: the throwaway account
// of the sshd on 127.0.0.1:22, its start folder and log, and spare host keys.
struct SshTestEnv {
    std::string user;
    std::string password;
    std::filesystem::path start_folder;
    std::filesystem::path sshd_log;
    std::filesystem::path sshd_config;
    std::filesystem::path keys;
    std::filesystem::path ssh2_server;

    static std::optional<SshTestEnv> from_environment() {
        auto get = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
        auto user = get("LUMIDROP_TEST_SSH_USER");
        if (!user)
            return std::nullopt;
        return SshTestEnv{*user,
                          get("LUMIDROP_TEST_SSH_PASSWORD").value_or(""),
                          get("LUMIDROP_TEST_SSH_START_FOLDER").value_or(""),
                          get("LUMIDROP_TEST_SSH_LOG").value_or(""),
                          get("LUMIDROP_TEST_SSH_CONFIG").value_or(""),
                          get("LUMIDROP_TEST_SSH_KEYS").value_or(""),
                          get("LUMIDROP_TEST_SSH2_SERVER").value_or("")};
    }
};

#define LUMIDROP_REQUIRE_SSH_ENV(env)                                                              \
    auto env##_found = ::lumidrop::testing::SshTestEnv::from_environment();                        \
    if (!env##_found)                                                                              \
        GTEST_SKIP() << "needs root and tests/support/ssh_netns.sh";                               \
    const auto& env = *env##_found

// What sshd logged since the object was made. Its log serves every test of
// the run one after the other, and the last lines of an earlier test's
// connection may still come: a test follows its own connections by their
// source ports.
class SshdLogSince {
public:
    explicit SshdLogSince(std::filesystem::path log)
        : path_(std::move(log)), offset_(whole().size()) {}

    std::string text() const {
        auto all = whole();
        return offset_ < all.size() ? all.substr(offset_) : std::string{};
    }

    // The source ports of the connections that sshd accepted since, in order.
    std::vector<std::string> connection_ports() const {
        static const std::regex accepted(R"(Connection from 127\.0\.0\.1 port (\d+) on )");
        std::vector<std::string> ports;
        auto all = text();
        for (std::sregex_iterator at(all.begin(), all.end(), accepted), end; at != end; ++at)
            ports.push_back((*at)[1]);
        return ports;
    }

    // Where sshd's lines of the connection from `port` begin in text().
    static std::string accepted_line(const std::string& port) {
        return "Connection from 127.0.0.1 port " + port + " on ";
    }
    // sshd's line for a goodbye (SSH_MSG_DISCONNECT) read on that connection.
    static std::string goodbye_line(const std::string& port) {
        return "Received disconnect from 127.0.0.1 port " + port + ":11: ";
    }

private:
    std::string whole() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path path_;
    std::size_t offset_;
};

// The scriptable SSH server (tests/sftp/ssh2/server.js) playing one scenario,
// on 127.0.0.1 and a port of its own; killed by PID when the object goes.
class ScriptedSshServer {
public:
    ScriptedSshServer(const SshTestEnv& env, const std::string& scenario,
                      const std::filesystem::path& host_key, std::uint16_t port = 0) {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{
            "node",   env.ssh2_server.string(), host_key.string(), env.user, env.password,
            scenario, std::to_string(port)};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start node");
        }
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd watch{out[0], POLLIN, 0};
            if (::poll(&watch, 1, 200) <= 0)
                continue;
            char buffer[256];
            ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        if (!line.starts_with("listening ")) {
            stop();
            throw std::runtime_error("scripted SSH server did not start: " + line);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
    }
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;
    ~ScriptedSshServer() { stop(); }

    std::uint16_t port() const { return port_; }

    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace lumidrop::testing
