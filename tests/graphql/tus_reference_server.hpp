#pragma once

// The reference tus server (node, @tus/server with @tus/file-store) for one
// test: started on a free loopback port, storing into a folder of the test's,
// and ended when the object goes, also when the test fails. It ends by
// itself too when its standard input closes, so a crashed test leaves no
// process behind.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace lumidrop::testing {

class TusReferenceServer {
public:
    // Installs the node packages first when they are missing. Test processes
    // run in parallel: they take turns, so one installs and the others find it done.
    static void ensure_installed(const std::filesystem::path& folder) {
        if (std::filesystem::exists(folder / "node_modules" / "@tus" / "server"))
            return;
        const std::string command =
            "cd '" + folder.string() +
            "' && flock .npm-ci.lock sh -c '[ -d node_modules/@tus/server ] || timeout 240 npm ci "
            "--no-audit --no-fund --loglevel=error </dev/null >&2'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("npm ci failed in " + folder.string());
    }

    TusReferenceServer(const std::filesystem::path& folder, const std::filesystem::path& store) {
        ensure_installed(folder);
        std::filesystem::create_directories(store);
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            throw std::runtime_error("pipe failed");
        const std::string script = (folder / "tus_server.js").string();
        const std::string directory = store.string();
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::execlp("node", "node", script.c_str(), directory.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];

        // "port {n}\n", within a bounded wait.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{stdout_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                stop();
                throw std::runtime_error("the tus server did not start in time");
            }
            char chunk[64];
            auto got = ::read(stdout_, chunk, sizeof chunk);
            if (got <= 0) {
                stop();
                throw std::runtime_error("the tus server ended before listening");
            }
            line.append(chunk, static_cast<std::size_t>(got));
        }
        if (!line.starts_with("port ")) {
            stop();
            throw std::runtime_error("unexpected tus server output: " + line);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }

    ~TusReferenceServer() { stop(); }
    TusReferenceServer(const TusReferenceServer&) = delete;
    TusReferenceServer& operator=(const TusReferenceServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void stop() {
        if (stdin_ >= 0)
            ::close(stdin_);
        if (stdout_ >= 0)
            ::close(stdout_);
        stdin_ = stdout_ = -1;
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(100'000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace lumidrop::testing
