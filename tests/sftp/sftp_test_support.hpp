/*
 * Builds SftpParams for the run's own sshd or for a scripted server, and reads a public key's
 * Base64 blob and the sandbox's known_hosts text. Two RAII helpers manage outside processes and
 * sockets: a listener that lets connections complete but never answers, and a second sshd that is
 * spawned, waited on until its log shows it listening, and terminated when the object is
 * destroyed.
 */
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sftp/sftp_params.hpp"
#include "support/sandbox.hpp"
#include "support/ssh_test_env.hpp"

namespace lumidrop::sftp::test {

inline SftpParams sshd_params(const testing::SshTestEnv& env) {
    // Port 22 is the run's own sshd, and both helpers use the same 20-second duration.
    return SftpParams{std::chrono::seconds(20), "127.0.0.1", env.user, env.password, 22};
}

inline SftpParams scripted_params(const testing::SshTestEnv& env,
                                  const testing::ScriptedSshServer& server) {
    // This differs from sshd_params only in the port, which comes from the scripted server.
    return SftpParams{std::chrono::seconds(20), "127.0.0.1", env.user, env.password, server.port()};
}

// The Base64 blob of an OpenSSH public key file ("type blob comment").
inline std::string public_key_blob(const std::filesystem::path& pub) {
    // Only the first two whitespace-separated words are read. If the file is missing, both stay
    // empty and an empty blob is returned.
    std::ifstream in(pub);
    std::string type, blob;
    in >> type >> blob;
    return blob;
}

inline std::string known_hosts(const testing::Sandbox& sandbox) {
    return testing::Sandbox::read_file(sandbox.config_dir() / "known_hosts.txt");
}

// A listener that takes TCP connections into its backlog and never speaks.
class SilentListener {
public:
    SilentListener(const char* address, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        // With a backlog of 8, the kernel completes handshakes without any accept, so a client
        // connects but never receives a greeting.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen");
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { ::close(fd_); }

private:
    int fd_ = -1;
};

// A second sshd beside the run's own, with its configuration and account,
// on `port` and with the test's own `-o` options; killed by PID when the
// object goes.
class ExtraSshd {
public:
    ExtraSshd(const testing::SshTestEnv& env, std::uint16_t port,
              const std::vector<std::string>& options, const std::filesystem::path& log) {
        std::vector<std::string> args{"/usr/sbin/sshd",
                                      "-D",
                                      "-E",
                                      log.string(),
                                      "-f",
                                      env.sshd_config.string(),
                                      "-o",
                                      "Port=" + std::to_string(port),
                                      "-o",
                                      "PidFile=none"};
        for (const auto& option : options) {
            args.push_back("-o");
            args.push_back(option);
        }
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // argv[0] must be a full path because posix_spawn does not search PATH; the child inherits
        // this process's environment.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start sshd");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The log is polled every 20 ms for up to 15 s. On timeout the child is stopped before the
        // throw, and the error carries the log.
        while (testing::Sandbox::read_file(log).find("Server listening") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("sshd did not start: " + testing::Sandbox::read_file(log));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ExtraSshd(const ExtraSshd&) = delete;
    ExtraSshd& operator=(const ExtraSshd&) = delete;
    ~ExtraSshd() { stop(); }

private:
    // Setting pid_ to -1 makes a second call a no-op, so the timeout path and the destructor never
    // signal twice; waitpid reaps the child.
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

} // namespace lumidrop::sftp::test
