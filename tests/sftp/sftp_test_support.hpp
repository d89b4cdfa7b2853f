#pragma once

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "sftp/sftp_params.hpp"
#include "support/sandbox.hpp"
#include "support/ssh_test_env.hpp"

namespace lumidrop::sftp::test {

inline SftpParams sshd_params(const testing::SshTestEnv& env) {
    return SftpParams{std::chrono::seconds(20), "127.0.0.1", env.user, env.password, 22};
}

inline SftpParams scripted_params(const testing::SshTestEnv& env,
                                  const testing::ScriptedSshServer& server) {
    return SftpParams{std::chrono::seconds(20), "127.0.0.1", env.user, env.password, server.port()};
}

// The Base64 blob of an OpenSSH public key file ("type blob comment").
inline std::string public_key_blob(const std::filesystem::path& pub) {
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

} // namespace lumidrop::sftp::test
