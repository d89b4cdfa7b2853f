#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace lumidrop::testing {

// A listening TCP socket on 127.0.0.1, on a port the kernel picks.
struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};

// Throws when the socket cannot listen: a test's own peer has no other way out.
inline LoopbackListener listen_on_loopback(int backlog) {
    LoopbackListener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (listener.fd < 0 ||
        ::bind(listener.fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener.fd, backlog) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        if (listener.fd >= 0)
            ::close(listener.fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    listener.port = ntohs(where.sin_port);
    return listener;
}

// The first connection to `listener`, or -1 once `wake` has been signalled
// (or the wait fails) before one came.
inline int accept_unless_woken(int listener, int wake) {
    pollfd first[] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(first, 2, -1) <= 0 || first[1].revents != 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A socket connected to `port` on 127.0.0.1, or -1.
inline int dial_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Sends every byte, whatever the kernel takes at a time; false once the
// connection is gone.
inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace lumidrop::testing
