#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumidrop::sftp {

// The byte stream under the SFTP client: an SSH channel in the program.
// Sending and receiving go on together, so that the peer's replies are read
// while our own bytes still wait for room on a slow link.
class ByteStream {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~ByteStream() = default;
    // Takes every byte, to be sent as fast as the peer takes them, and never
    // waits for the peer; fails only once the stream has ended.
    virtual Result<void> write(std::span<const std::byte> bytes) = 0;
    // Reads what is there, waiting at most `timeout` while what was written
    // goes on leaving: 0 bytes means the time ran out. A `timeout` of 0 still
    // takes what has arrived. The end of the stream is an error.
    virtual Result<std::size_t> read(std::span<std::byte> buffer,
                                     std::chrono::milliseconds timeout) = 0;
    // When written bytes last left for the peer: once the system's buffers
    // are full, that is when the peer last took some. The clock's epoch
    // before any.
    virtual Clock::time_point last_sent() const = 0;
    // The peer has gone silent and the stream is given up: its end is not
    // waited for.
    virtual void abandon() = 0;
};

// Open flags of protocol version 3.
inline constexpr std::uint32_t open_write = 0x02;
inline constexpr std::uint32_t open_create = 0x08;
inline constexpr std::uint32_t open_truncate = 0x10;
inline constexpr std::uint32_t open_exclusive = 0x20;

struct Extensions {
    bool hardlink = false;
    bool fsync = false;
    bool statvfs = false;
    bool limits = false;
};

struct Limits {
    // Cap on the length of one packet, either way.
    std::uint32_t packet_length = 262144;
    std::optional<std::uint64_t> read_length;
    std::optional<std::uint64_t> write_length;
    std::optional<std::uint64_t> open_handles;
};

// A small SFTP version 3 client. Every request waits at most `request_timeout`
// for its reply, counted from the latest sign of the server: the request's
// own sending, the reply before it, or the last of our bytes that the link
// took. The writes of one buffer are pipelined, no more of them ahead than
// the link carries in a couple of seconds.
// Failures are the causes "Timeout", "Unexpected packet", "I/O: {}",
// "Limit exceeded: {}", "{code}: {message}" and a few free texts of its own.
// One thread at a time.
class SftpClient {
public:
    using Handle = std::string;

    SftpClient(ByteStream& stream, std::chrono::milliseconds request_timeout);

    // INIT and VERSION, then the limits request when the server offers it.
    Result<void> start();

    Result<Handle> open(std::string_view path, std::uint32_t flags);
    Result<void> write_all(const Handle& handle, std::span<const std::byte> bytes);
    Result<void> close(const Handle& handle);
    Result<std::string> realpath(std::string_view path);
    Result<void> remove(std::string_view path);

    const Extensions& extensions() const { return extensions_; }
    const Limits& limits() const { return limits_; }

private:
    struct Reply {
        std::uint8_t type = 0;
        std::uint32_t id = 0;
        std::vector<std::byte> body; // after the type and the id
    };
    using Clock = ByteStream::Clock;

    Result<std::uint32_t> send(std::uint8_t type, const std::vector<std::byte>& payload);
    // The next reply; the server has gone silent once `request_timeout` has
    // passed since `since` and since the stream last sent.
    Result<Reply> receive(Clock::time_point since);
    // A whole reply off the front of what was read, nothing while it is not
    // all there yet, or the failure of a reply that cannot be one.
    Result<std::optional<Reply>> framed_reply();
    Result<Reply> wait_for(std::uint32_t id);
    Result<void> expect_ok(std::uint32_t id);
    // One request whose reply must be of type `answer` (a status there is the
    // server's refusal), or one whose reply is an OK status.
    Result<Reply> request(std::uint8_t type, const std::vector<std::byte>& payload,
                          std::uint8_t answer);
    Result<void> request_ok(std::uint8_t type, const std::vector<std::byte>& payload);
    Result<void> read_limits();

    ByteStream& stream_;
    std::chrono::milliseconds request_timeout_;
    std::uint32_t next_id_ = 1;
    std::size_t open_handles_ = 0;
    Extensions extensions_;
    Limits limits_;
    std::vector<std::byte> pending_; // bytes read but not yet framed
};

} // namespace lumidrop::sftp
