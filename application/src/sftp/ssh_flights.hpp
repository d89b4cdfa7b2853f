#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <libssh/libssh.h>

#include "base/result.hpp"

namespace lumidrop::sftp {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left before the deadline, or -1 (no limit), for poll.
int poll_timeout(const std::optional<SteadyClock::time_point>& deadline);

// Waits, up to the deadline, for what libssh itself would wait for on the
// session's socket: the server's bytes, and room for its own when some
// could not leave at once. False when the deadline came first; a socket
// that cannot be watched fails with the system's words.
Result<bool> wait_for_socket(ssh_session session,
                             const std::optional<SteadyClock::time_point>& deadline);

// Nagle's algorithm stays on for our connections, so a small packet sent
// while an earlier small one is still unacknowledged waits for the server's
// delayed acknowledgement, some 40 ms, whenever the server has nothing to
// answer in between. What libssh sends between two waits for the server is
// one flight: it is held in the socket and leaves as one segment once libssh
// starts waiting, or when released.
//
// Used by the thread that drives the session, for the life of its socket.
class SshFlights {
public:
    explicit SshFlights(ssh_session session);

    // What libssh sends from now on is held until the next wait or release().
    void hold();
    // Lets what is held leave now.
    void release();

    // Runs a libssh step that answers `again` as long as it waits for the
    // server, with the session not blocking, until it answers anything else,
    // which is given back. Each flight leaves when the step starts to wait;
    // the last one stays held for whatever the caller sends next. What
    // arrives is acknowledged at once: a server that sends two small packets
    // in a row would otherwise hold the second behind our delayed
    // acknowledgement. Past the deadline the step fails with "Timeout"; a
    // socket that cannot be watched, with the system's words.
    Result<int> run(const std::function<int()>& step, int again,
                    const std::optional<SteadyClock::time_point>& deadline);

private:
    ssh_session session_;
};

} // namespace lumidrop::sftp
