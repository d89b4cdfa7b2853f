#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace lumidrop::sftp {

// A server's public host key as the SSH wire format names and carries it.
struct HostKey {
    std::string algorithm;   // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"...
    std::string blob_base64; // the wire-format blob, standard Base64 with padding
};

// Trust on first contact, then hold the host and port to that key. The record
// is known_hosts.txt in the configuration folder, one "host port algorithm
// key" line per host and port, only ever appended to.
struct KnownHostsHandler {
    std::string host;
    std::uint16_t port = 22;

    // Accepts, or refuses with the French reason that ends the connection.
    // Safe to call from several connections, and several processes, at once:
    // it waits for the others' checks of the record, though not beyond
    // `deadline` (none: as long as they take), then refuses.
    Result<void>
    verify_host_key(const HostKey& key,
                    const std::optional<std::chrono::steady_clock::time_point>& deadline) const;
};

} // namespace lumidrop::sftp
