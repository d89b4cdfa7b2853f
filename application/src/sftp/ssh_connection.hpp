#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/sftp_params.hpp"

namespace lumidrop::sftp {

// One SFTP session over its own SSH connection; dropping it ends the
// connection. Every request waits for its reply at most
// `SftpParams::request_timeout` (10 seconds) past the last sign of the
// server: the request's sending, the reply before it, or the last of our
// bytes that it took.
// Used by one worker thread at a time.
class SftpSession {
public:
    virtual ~SftpSession() = default;

    virtual Result<SftpClient::Handle> open(std::string_view path, std::uint32_t flags) = 0;
    virtual Result<void> write_all(const SftpClient::Handle& handle,
                                   std::span<const std::byte> bytes) = 0;
    virtual Result<void> close(const SftpClient::Handle& handle) = 0;
    virtual Result<std::string> realpath(std::string_view path) = 0;
    virtual Result<void> remove(std::string_view path) = 0;
    // Ends the channel politely; the connection goes with the object.
    virtual Result<void> close_session() = 0;

    virtual const Extensions& extensions() const = 0;
    virtual const Limits& limits() const = 0;
};

// TCP, SSH transport with the host-key check against known_hosts.txt, one
// password attempt, a session channel, the "sftp" subsystem and the SFTP
// start. Blocks a worker thread; only the set-up up to the end of the first
// key exchange is under `params.timeout`. Every failure is a complete French
// sentence.
Result<std::unique_ptr<SftpSession>> sftp_connect(const SftpParams& params);

} // namespace lumidrop::sftp
