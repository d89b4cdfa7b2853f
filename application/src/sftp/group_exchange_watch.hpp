#pragma once

#include <cstdint>
#include <optional>

namespace lumidrop::sftp {

// libssh 0.10 asks a group-exchange server for a group of at least 2048 bits
// and can be told neither a higher minimum nor, afterwards, the size of the
// group it got. The one place where that group shows is libssh's packet log:
// while a watch lives, the calling thread's libssh log is read for it (and
// for nothing else; libssh logs nothing anywhere). Meant to span one
// ssh_connect on the thread that runs it.
class GroupExchangeWatch {
public:
    static constexpr std::uint32_t minimum_bits = 3072;

    GroupExchangeWatch();
    GroupExchangeWatch(const GroupExchangeWatch&) = delete;
    GroupExchangeWatch& operator=(const GroupExchangeWatch&) = delete;
    ~GroupExchangeWatch();

    // After the key exchange: whether it was a group exchange whose prime
    // is shorter than `minimum_bits`.
    bool group_too_small() const;

    // Called from libssh's log callback on this thread.
    void on_packet_log(const char* message) noexcept;

private:
    int previous_level_;
    GroupExchangeWatch* previous_watch_;
    // Whether the first key exchange is a group exchange, once it is known.
    std::optional<bool> group_exchange_;
    // Payload length of the first packet of type 31 the server sent: in a
    // group exchange, the group itself.
    std::optional<std::uint32_t> group_payload_;
};

} // namespace lumidrop::sftp
