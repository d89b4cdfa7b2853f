#pragma once

// A hostile server on 127.0.0.1 for the reply-size tests: it answers every
// connection with a fixed head, then with the pieces a source gives, made as
// they go out, so that it can send a body far larger than the test's memory
// (1 GiB, or one without end). It counts what each connection took before the
// client stopped reading.

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/fake_tessarion.hpp"
#include "support/loopback_listener.hpp"

namespace lumidrop::testing {

class StreamingServer {
public:
    // Gives the next piece of the body once `sent` bytes of it have gone;
    // an empty piece ends the body and the connection.
    using Source = std::function<std::string(std::uint64_t sent)>;

    StreamingServer(std::string head, Source source)
        : head_(std::move(head)), source_(std::move(source)) {
        keep_loopback_off_proxies();
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_fd_ < 0 ||
            ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 8) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("streaming server: cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~StreamingServer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }

    StreamingServer(const StreamingServer&) = delete;
    StreamingServer& operator=(const StreamingServer&) = delete;

    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Body bytes each connection took, in order, once `count` have ended
    // (the client may return before the server sees the connection close).
    std::vector<std::uint64_t> sent(std::size_t count) const {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::seconds(60), [&] { return sent_.size() >= count; });
        return sent_;
    }

private:
    void serve() {
        while (!stopping_) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // A client that stops reading without closing must not hold the
            // server for ever.
            timeval limit{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            const std::uint64_t sent = answer(fd);
            ::close(fd);
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(sent);
            }
            ended_.notify_all();
        }
    }

    std::uint64_t answer(int fd) {
        std::string request;
        char chunk[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return 0;
            request.append(chunk, static_cast<std::size_t>(got));
        }
        if (!send_all(fd, head_))
            return 0;
        std::uint64_t sent = 0;
        for (std::string piece = source_(0); !piece.empty(); piece = source_(sent)) {
            if (!send_all(fd, piece))
                break;
            sent += piece.size();
        }
        return sent;
    }

    std::string head_;
    Source source_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::vector<std::uint64_t> sent_;
};

} // namespace lumidrop::testing
