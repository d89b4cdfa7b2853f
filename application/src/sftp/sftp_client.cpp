#include "sftp/sftp_client.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace lumidrop::sftp {

namespace {

enum : std::uint8_t {
    fxp_init = 1,
    fxp_version = 2,
    fxp_open = 3,
    fxp_close = 4,
    fxp_write = 6,
    fxp_remove = 13,
    fxp_realpath = 16,
    fxp_status = 101,
    fxp_handle = 102,
    fxp_name = 104,
    fxp_extended = 200,
    fxp_extended_reply = 201,
};

constexpr std::uint32_t fx_ok = 0;
constexpr std::uint32_t protocol_version = 3;
// Requests of 32 KiB keep the server answering often on a slow uplink: a
// reply about every 2 s at 128 kbit/s, every fraction of a second above.
constexpr std::size_t write_request_size = 32 * 1024;
// Writes ahead of the replies: what the link carries in a couple of seconds,
// as the replies so far measure it. More would only wait in the buffers of
// the link, where a loss costs the longer to recover and the server goes the
// longer without a request; at least two keep the link busy while one is
// answered. The server keeps whatever we write ahead of its own file writes
// in its buffers, and on a fast link its work grows with them: with 2 MiB
// ahead an sshd spent over ten times the CPU it spends with 512 KiB on the
// same 5 MiB.
constexpr auto link_time_ahead = std::chrono::seconds(2);
constexpr std::size_t least_writes_ahead = 2;
constexpr std::size_t most_bytes_ahead = 512 * 1024;
// Few enough for a server whose limits make the requests small.
constexpr std::size_t writes_in_flight = 16;

class Writer {
public:
    Writer& u8(std::uint8_t value) {
        bytes_.push_back(static_cast<std::byte>(value));
        return *this;
    }
    Writer& u32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            u8(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    Writer& u64(std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            u8(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    Writer& bytes(std::span<const std::byte> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    Writer& string(std::span<const std::byte> data) {
        u32(static_cast<std::uint32_t>(data.size()));
        return bytes(data);
    }
    Writer& string(std::string_view text) { return string(std::as_bytes(std::span(text))); }
    std::vector<std::byte> take() { return std::move(bytes_); }

private:
    std::vector<std::byte> bytes_;
};

// Reads a reply body; every read checks the bounds, so a garbled reply ends
// as a failed read, never beyond the buffer.
class Reader {
public:
    explicit Reader(std::span<const std::byte> data) : data_(data) {}

    std::optional<std::uint32_t> u32() {
        if (data_.size() < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | std::to_integer<std::uint32_t>(data_[i]);
        data_ = data_.subspan(4);
        return value;
    }
    std::optional<std::uint64_t> u64() {
        auto high = u32();
        if (!high)
            return std::nullopt;
        auto low = u32();
        if (!low)
            return std::nullopt;
        return (std::uint64_t{*high} << 32) | *low;
    }
    std::optional<std::string> string() {
        auto length = u32();
        if (!length || *length > data_.size())
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(data_.data()), *length);
        data_ = data_.subspan(*length);
        return text;
    }
    bool empty() const { return data_.empty(); }

private:
    std::span<const std::byte> data_;
};

std::string unexpected_packet() {
    return "Unexpected packet";
}
std::string malformed_packet() {
    return "Malformed packet";
}

// A status reply as a result: OK is success, anything else "{code}: {message}".
Result<void> status_result(std::span<const std::byte> body) {
    Reader reader(body);
    auto code = reader.u32();
    if (!code)
        return fail(malformed_packet());
    if (*code == fx_ok)
        return {};
    // Some servers leave the message out; the code alone still tells.
    auto message = reader.string();
    return fail(fmt::format("{}: {}", *code, message.value_or("")));
}

} // namespace

SftpClient::SftpClient(ByteStream& stream, std::chrono::milliseconds request_timeout)
    : stream_(stream), request_timeout_(request_timeout) {}

Result<std::uint32_t> SftpClient::send(std::uint8_t type, const std::vector<std::byte>& payload) {
    std::uint32_t id = next_id_++;
    std::size_t length = 1 + 4 + payload.size();
    if (length > limits_.packet_length)
        return fail(fmt::format("Limit exceeded: packet length {}", length));
    Writer packet;
    packet.u32(static_cast<std::uint32_t>(length)).u8(type).u32(id).bytes(payload);
    if (auto written = stream_.write(packet.take()); !written)
        return std::unexpected(written.error());
    return id;
}

Result<std::optional<SftpClient::Reply>> SftpClient::framed_reply() {
    if (pending_.size() < 4)
        return std::nullopt;
    Reader header(std::span<const std::byte>(pending_).first(4));
    std::uint32_t length = *header.u32();
    if (length > limits_.packet_length)
        return fail(fmt::format("Limit exceeded: packet length {}", length));
    if (length < 1)
        return fail(malformed_packet());
    if (pending_.size() < 4 + std::size_t{length})
        return std::nullopt;
    Reply reply;
    reply.type = std::to_integer<std::uint8_t>(pending_[4]);
    auto rest = std::span(pending_).subspan(5, length - 1);
    // VERSION is the one reply without a request id.
    if (reply.type != fxp_version) {
        Reader reader(rest);
        auto id = reader.u32();
        if (!id)
            return fail(malformed_packet());
        reply.id = *id;
        rest = rest.subspan(4);
    }
    reply.body.assign(rest.begin(), rest.end());
    pending_.erase(pending_.begin(), pending_.begin() + 4 + length);
    return reply;
}

Result<SftpClient::Reply> SftpClient::receive(Clock::time_point since) {
    for (;;) {
        auto reply = framed_reply();
        if (!reply)
            return std::unexpected(reply.error());
        if (*reply)
            return std::move(**reply);
        // Our own bytes still leaving on a slow link are no silence of the
        // server's: the limit runs again from the last of them.
        auto deadline = std::max(since, stream_.last_sent()) + request_timeout_;
        auto now = Clock::now();
        // Past the limit, what has arrived by then is still read: a reply
        // that is there is never a time-out.
        bool late = now >= deadline;
        auto wait = late ? std::chrono::milliseconds(0)
                         : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        std::byte chunk[65536];
        auto got = stream_.read(chunk, wait);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0 && late) {
            stream_.abandon();
            return fail("Timeout");
        }
        pending_.insert(pending_.end(), chunk, chunk + *got);
    }
}

Result<SftpClient::Reply> SftpClient::wait_for(std::uint32_t id) {
    auto reply = receive(Clock::now());
    if (!reply)
        return reply;
    if (reply->type == fxp_version || reply->id != id)
        return fail(unexpected_packet());
    return reply;
}

Result<void> SftpClient::expect_ok(std::uint32_t id) {
    auto reply = wait_for(id);
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->type != fxp_status)
        return fail(unexpected_packet());
    return status_result(reply->body);
}

Result<SftpClient::Reply>
SftpClient::request(std::uint8_t type, const std::vector<std::byte>& payload, std::uint8_t answer) {
    auto id = send(type, payload);
    if (!id)
        return std::unexpected(id.error());
    auto reply = wait_for(*id);
    if (!reply)
        return reply;
    // A status in place of the answer is the server's refusal; an OK status
    // there is no answer at all.
    if (reply->type == fxp_status) {
        auto status = status_result(reply->body);
        return fail(status ? unexpected_packet() : status.error());
    }
    if (reply->type != answer)
        return fail(unexpected_packet());
    return reply;
}

Result<void> SftpClient::request_ok(std::uint8_t type, const std::vector<std::byte>& payload) {
    auto id = send(type, payload);
    if (!id)
        return std::unexpected(id.error());
    return expect_ok(*id);
}

Result<void> SftpClient::start() {
    // INIT carries the version where other requests carry their id.
    Writer init;
    init.u32(5).u8(fxp_init).u32(protocol_version);
    if (auto written = stream_.write(init.take()); !written)
        return written;
    auto reply = receive(Clock::now());
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->type != fxp_version)
        return fail(unexpected_packet());
    Reader reader(reply->body);
    auto version = reader.u32();
    if (!version)
        return fail(malformed_packet());
    if (*version != protocol_version)
        return fail(fmt::format("Unsupported SFTP version {}", *version));
    while (!reader.empty()) {
        auto name = reader.string();
        auto data = name ? reader.string() : std::nullopt;
        if (!data)
            return fail(malformed_packet());
        bool offered = *data == "1";
        if (*name == "hardlink@openssh.com")
            extensions_.hardlink = offered;
        else if (*name == "fsync@openssh.com")
            extensions_.fsync = offered;
        else if (*name == "statvfs@openssh.com")
            extensions_.statvfs = offered;
        else if (*name == "limits@openssh.com")
            extensions_.limits = offered;
    }
    if (extensions_.limits)
        return read_limits();
    return {};
}

Result<void> SftpClient::read_limits() {
    auto reply =
        request(fxp_extended, Writer().string("limits@openssh.com").take(), fxp_extended_reply);
    if (!reply)
        return std::unexpected(reply.error());
    Reader reader(reply->body);
    auto packet = reader.u64();
    auto read = reader.u64();
    auto write = reader.u64();
    auto handles = reader.u64();
    if (!packet || !read || !write || !handles)
        return fail(malformed_packet());
    if (*packet != 0 && *packet < limits_.packet_length)
        limits_.packet_length = static_cast<std::uint32_t>(*packet);
    if (*read != 0)
        limits_.read_length = *read;
    if (*write != 0)
        limits_.write_length = *write;
    if (*handles != 0)
        limits_.open_handles = *handles;
    return {};
}

Result<SftpClient::Handle> SftpClient::open(std::string_view path, std::uint32_t flags) {
    if (limits_.open_handles && open_handles_ >= *limits_.open_handles)
        return fail(fmt::format("Limit exceeded: {} open handles", *limits_.open_handles));
    // An empty attribute block: the server's defaults apply.
    auto reply = request(fxp_open, Writer().string(path).u32(flags).u32(0).take(), fxp_handle);
    if (!reply)
        return std::unexpected(reply.error());
    Reader reader(reply->body);
    auto handle = reader.string();
    if (!handle)
        return fail(malformed_packet());
    ++open_handles_;
    return *handle;
}

Result<void> SftpClient::write_all(const Handle& handle, std::span<const std::byte> bytes) {
    // Everything of a WRITE packet but its data: type, id, handle, offset, data length.
    std::size_t overhead = 1 + 4 + 4 + handle.size() + 8 + 4;
    if (overhead >= limits_.packet_length)
        return fail(fmt::format("Limit exceeded: packet length {}", overhead + 1));
    std::size_t chunk = std::min(limits_.packet_length - overhead, write_request_size);
    if (limits_.write_length)
        chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, *limits_.write_length));

    struct Unanswered {
        Clock::time_point sent;
        std::size_t size = 0;
    };
    std::map<std::uint32_t, Unanswered> in_flight;
    // A write queued behind others waits for them to cross the link first:
    // its time runs from the later of its sending and the last reply, so
    // that the limit measures how long the server has gone without answering.
    Clock::time_point last_reply = Clock::time_point::min();
    Clock::time_point first_sent;
    std::size_t answered_bytes = 0;
    std::size_t unanswered_bytes = 0;
    // What the link has carried so far, as the replies tell, over as long as
    // the writes may be ahead.
    auto bytes_ahead = [&] {
        std::size_t least = least_writes_ahead * chunk;
        std::chrono::duration<double> taken = Clock::now() - first_sent;
        if (answered_bytes == 0 || taken.count() <= 0)
            return least;
        double carried = static_cast<double>(answered_bytes) / taken.count() *
                         std::chrono::duration<double>(link_time_ahead).count();
        return std::max(least,
                        static_cast<std::size_t>(std::min(carried, double{most_bytes_ahead})));
    };
    std::size_t offset = 0;
    while (offset < bytes.size() || !in_flight.empty()) {
        auto piece = bytes.subspan(offset, std::min(chunk, bytes.size() - offset));
        bool fits = in_flight.empty() || unanswered_bytes + piece.size() <= bytes_ahead();
        if (offset < bytes.size() && in_flight.size() < writes_in_flight && fits) {
            auto id = send(fxp_write, Writer().string(handle).u64(offset).string(piece).take());
            if (!id)
                return std::unexpected(id.error());
            auto now = Clock::now();
            if (offset == 0)
                first_sent = now;
            in_flight.emplace(*id, Unanswered{now, piece.size()});
            unanswered_bytes += piece.size();
            offset += piece.size();
            continue;
        }
        auto oldest = std::min_element(in_flight.begin(), in_flight.end(), [](auto& a, auto& b) {
            return a.second.sent < b.second.sent;
        });
        auto reply = receive(std::max(oldest->second.sent, last_reply));
        if (!reply)
            return std::unexpected(reply.error());
        last_reply = Clock::now();
        auto found = in_flight.find(reply->id);
        if (reply->type != fxp_status || found == in_flight.end())
            return fail(unexpected_packet());
        unanswered_bytes -= found->second.size;
        answered_bytes += found->second.size;
        in_flight.erase(found);
        if (auto status = status_result(reply->body); !status)
            return status;
    }
    return {};
}

Result<void> SftpClient::close(const Handle& handle) {
    auto done = request_ok(fxp_close, Writer().string(handle).take());
    if (done && open_handles_ > 0)
        --open_handles_;
    return done;
}

Result<std::string> SftpClient::realpath(std::string_view path) {
    auto reply = request(fxp_realpath, Writer().string(path).take(), fxp_name);
    if (!reply)
        return std::unexpected(reply.error());
    Reader reader(reply->body);
    auto count = reader.u32();
    if (!count)
        return fail(malformed_packet());
    if (*count == 0)
        return fail("no file");
    auto name = reader.string();
    if (!name)
        return fail(malformed_packet());
    return *name;
}

Result<void> SftpClient::remove(std::string_view path) {
    return request_ok(fxp_remove, Writer().string(path).take());
}

} // namespace lumidrop::sftp
