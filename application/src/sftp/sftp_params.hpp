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
    // Limit on each later step that waits for the server (authentication,
    // the channel opening), as on every request of the clients.
    std::chrono::seconds step_timeout{300};
    // Limit on the wait for each SFTP request's reply, counted from the last
    // sign of the server: the request's sending, the reply before it, or the
    // last of our bytes that the link took.
    std::chrono::milliseconds request_timeout{10000};
};

} // namespace lumidrop::sftp
