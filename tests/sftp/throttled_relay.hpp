#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/loopback_listener.hpp"

namespace lumidrop::sftp::test {

// Relays one connection from a port of its own to the sshd. What the client
// sends passes at `bytes_per_second`, as over a slow uplink: the relay reads
// no faster, and its small receive buffer makes the client's socket fill up
// behind it. What the server sends passes at once. After `stop_after` bytes
// the relay stops reading the client altogether, as a server that no longer
// reads its socket, and keeps passing what the server still sends.
class ThrottledRelay {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    explicit ThrottledRelay(std::size_t bytes_per_second, std::size_t stop_after = never)
        : rate_(bytes_per_second), stop_after_(stop_after) {
        auto listener = testing::listen_on_loopback(1);
        listener_ = listener.fd;
        port_ = listener.port;
        // Inherited by the accepted socket: the client's bytes wait on its side.
        int small = 16 * 1024;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        thread_ = std::thread([this] { serve(); });
    }
    ThrottledRelay(const ThrottledRelay&) = delete;
    ThrottledRelay& operator=(const ThrottledRelay&) = delete;
    ~ThrottledRelay() {
        cut();
        thread_.join();
        ::close(listener_);
        ::close(wake_);
    }

    std::uint16_t port() const { return port_; }

    // When the relay stopped reading the client; nothing while it still reads.
    std::optional<Clock::time_point> stopped_at() {
        std::lock_guard guard(lock_);
        return stopped_at_;
    }

    // Ends both connections now: a client blocked on its socket gets an error.
    void cut() {
        std::uint64_t one = 1;
        (void)::write(wake_, &one, sizeof one);
    }

private:
    void serve() {
        int client = testing::accept_unless_woken(listener_, wake_);
        if (client < 0)
            return;
        int server = testing::dial_loopback(22);
        if (server >= 0) {
            relay(client, server);
            ::close(server);
        }
        // A reset, not a close: a client that still sends must hear at once.
        linger abort{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(client);
    }

    void relay(int client, int server) {
        char buffer[65536];
        // Bytes the client may send now; a bucket of 50 ms keeps the pace even.
        double allowance = 0;
        const double bucket = std::max(1.0, static_cast<double>(rate_) / 20);
        auto refilled = Clock::now();
        std::size_t passed = 0;
        for (;;) {
            auto now = Clock::now();
            allowance =
                std::min(bucket, allowance + std::chrono::duration<double>(now - refilled).count() *
                                                 static_cast<double>(rate_));
            refilled = now;
            bool reading = passed < stop_after_;
            bool may_read = reading && allowance >= 1;
            int wait = may_read ? -1 : 5;
            pollfd watch[] = {{server, POLLIN, 0},
                              {client, static_cast<short>(may_read ? POLLIN : 0), 0},
                              {wake_, POLLIN, 0}};
            if (::poll(watch, 3, wait) < 0 || watch[2].revents != 0)
                return;
            if (watch[0].revents != 0) {
                ssize_t got = ::read(server, buffer, sizeof buffer);
                if (got <= 0 ||
                    !testing::send_all(client,
                                       std::string_view(buffer, static_cast<std::size_t>(got))))
                    return;
            }
            if (may_read && watch[1].revents != 0) {
                auto most = std::min(
                    {sizeof buffer, static_cast<std::size_t>(allowance), stop_after_ - passed});
                ssize_t got = ::read(client, buffer, most);
                if (got <= 0 ||
                    !testing::send_all(server,
                                       std::string_view(buffer, static_cast<std::size_t>(got))))
                    return;
                allowance -= static_cast<double>(got);
                passed += static_cast<std::size_t>(got);
                if (passed >= stop_after_) {
                    std::lock_guard guard(lock_);
                    stopped_at_ = Clock::now();
                }
            }
        }
    }

    std::size_t rate_;
    std::size_t stop_after_;
    int listener_ = -1;
    int wake_ = ::eventfd(0, EFD_CLOEXEC);
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::optional<Clock::time_point> stopped_at_;
};

// Caps the send buffer of every TCP socket of this network namespace at what
// the system grows it to on a slow link, some 180 KB, for as long as the
// object lives: over loopback it would take whole megabytes at once, and a
// client's writes would not wait there as they do on a slow uplink.
class SlowLinkSendBuffers {
public:
    SlowLinkSendBuffers() : saved_(read()) { write("4096 16384 184320"); }
    SlowLinkSendBuffers(const SlowLinkSendBuffers&) = delete;
    SlowLinkSendBuffers& operator=(const SlowLinkSendBuffers&) = delete;
    ~SlowLinkSendBuffers() { write(saved_); }

private:
    static constexpr const char* setting = "/proc/sys/net/ipv4/tcp_wmem";
    static std::string read() {
        std::ifstream in(setting);
        std::string line;
        std::getline(in, line);
        return line;
    }
    static void write(const std::string& value) { std::ofstream(setting) << value << "\n"; }

    std::string saved_;
};

} // namespace lumidrop::sftp::test
