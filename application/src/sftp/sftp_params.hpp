#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumidrop::sftp {

// One SSH/SFTP connection, built once per upload and lent to the deposit and
// the removal. The port of the instance's address plays no part.
struct SftpParams {
    // Limit on the connection set-up: TCP, identification lines, first key exchange.
    std::chrono::seconds timeout{20};
    std::string host;
    std::string user;
    std::string password;
    std::uint16_t port = 22;
};

} // namespace lumidrop::sftp
