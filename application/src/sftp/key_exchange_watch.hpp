#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <libssh/libssh.h>

namespace lumidrop::sftp {

// What libssh 0.10 shows of the first key exchange only in its log. While a
// watch lives, the calling thread's libssh log is read for it (and for
// nothing else; libssh logs nothing anywhere). Meant to span one ssh_connect
// of `session` on the thread that runs it.
//
// - libssh asks a group-exchange server for a group of at least 2048 bits
//   and can be told neither a higher minimum nor, afterwards, the size of
//   the group it got; the packet log shows the group's length.
// - A failed exchange closes the socket with the session's error set; when
//   a write was still pending, libssh's flush then reports the closed socket
//   as "Socket error: …", replacing the real cause. The socket exception is
//   logged before that error is set, so the watch keeps the one before it,
//   unless it is the stale one of libssh's own known-hosts lookup.
class KeyExchangeWatch {
public:
    static constexpr std::uint32_t minimum_bits = 3072;

    explicit KeyExchangeWatch(ssh_session session);
    KeyExchangeWatch(const KeyExchangeWatch&) = delete;
    KeyExchangeWatch& operator=(const KeyExchangeWatch&) = delete;
    ~KeyExchangeWatch();

    // After the key exchange: whether it was a group exchange whose prime
    // is shorter than `minimum_bits`.
    bool group_too_small() const;

    // The session's error as it failed: the fatal error it had before any
    // socket exception that came after it, else its error now.
    std::string failure() const;

    // Called from libssh's log callback on this thread.
    void on_log(const char* function, const char* message) noexcept;

private:
    ssh_session session_;
    int previous_level_;
    KeyExchangeWatch* previous_watch_;
    // Whether the first key exchange is a group exchange, once it is known.
    std::optional<bool> group_exchange_;
    // Payload length of the first packet of type 31 the server sent: in a
    // group exchange, the group itself.
    std::optional<std::uint32_t> group_payload_;
    std::optional<std::string> fatal_before_exception_;
    // The error that libssh's lookup of its own known_hosts left, which is
    // no failure.
    std::optional<std::string> lookup_error_;
};

} // namespace lumidrop::sftp
