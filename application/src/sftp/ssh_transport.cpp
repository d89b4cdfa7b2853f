#include "sftp/ssh_transport.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "sftp/ssh_flights.hpp"

namespace lumidrop::sftp {

namespace {

using namespace std::chrono_literals;

// Ample for a server that is still there to read the goodbye and close; a
// server that has gone silent holds the caller no longer than this.
constexpr auto goodbye_time = 5s;

struct EventDeleter {
    void operator()(ssh_event event) const { ssh_event_free(event); }
};
using EventPtr = std::unique_ptr<ssh_event_struct, EventDeleter>;

// libssh writes a packet straight to the socket only when its last poll
// found the socket writable, and otherwise keeps it for its next poll;
// ssh_disconnect makes no poll and drops what it kept. So what libssh still
// holds is sent first, then the session is polled until libssh sees the
// socket writable, and only then may the goodbye go.
void make_way_for_goodbye(ssh_session session, SteadyClock::time_point deadline) {
    // A flight held back by the socket leaves now.
    SshFlights(session).release();
    ssh_blocking_flush(session, poll_timeout(deadline));
    EventPtr event(ssh_event_new());
    if (!event || ssh_event_add_session(event.get(), session) != SSH_OK)
        return;
    while ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0 && !connection_ended(session) &&
           SteadyClock::now() < deadline)
        if (ssh_event_dopoll(event.get(), poll_timeout(deadline)) == SSH_ERROR)
            break;
    ssh_event_remove_session(event.get(), session);
}

// The server closes its side once it has read the goodbye. What it sent
// before that is read and dropped: a socket closed over unread bytes resets
// the connection instead of closing it.
void wait_for_server_close(int fd, SteadyClock::time_point deadline) {
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        int ready = ::poll(&watch, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return;
    }
}

} // namespace

bool connection_ended(ssh_session session) {
    return !ssh_is_connected(session) ||
           (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

SshTransport::SshTransport() : session_(ssh_new()) {}

SshTransport::~SshTransport() {
    ssh_session session = session_.get();
    if (session != nullptr) {
        bool goodbye =
            transport_up_ && !abandoned_ && socket_is_ours() && !connection_ended(session);
        auto deadline = SteadyClock::now() + goodbye_time;
        if (goodbye)
            make_way_for_goodbye(session, deadline);
        // Sends the goodbye where the socket is still libssh's, frees what
        // is left of the channels, and makes libssh forget the socket, which
        // ssh_free then leaves alone.
        ssh_disconnect(session);
        if (goodbye && socket_is_ours())
            wait_for_server_close(socket_, deadline);
    }
    if (socket_is_ours())
        ::close(socket_);
}

void SshTransport::transport_up() {
    transport_up_ = true;
    // libssh makes the socket block once it has connected, and then writes
    // all that it holds in one call, which a server that stops reading would
    // hold for ever. libssh writes only once poll has found room and reads
    // only what poll has found, so a socket that never blocks loses nothing:
    // it takes what fits, and libssh keeps the rest for its next poll.
    int flags = ::fcntl(socket_, F_GETFL);
    if (flags >= 0)
        ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
}

void SshTransport::abandon() {
    abandoned_ = true;
    if (session_)
        ssh_set_blocking(session_.get(), 0);
}

Result<void> SshTransport::adopt_socket(int fd) {
    socket_ = fd;
    struct stat identity {};
    if (::fstat(fd, &identity) != 0) {
        int error = errno;
        ::close(fd);
        socket_ = -1;
        return fail(platform::os_error_text(error));
    }
    socket_device_ = identity.st_dev;
    socket_inode_ = identity.st_ino;
    if (ssh_options_set(session_.get(), SSH_OPTIONS_FD, &socket_) != SSH_OK)
        return fail(ssh_get_error(session_.get()));
    return {};
}

bool SshTransport::socket_is_ours() const {
    struct stat now {};
    return socket_ >= 0 && ::fstat(socket_, &now) == 0 && now.st_dev == socket_device_ &&
           now.st_ino == socket_inode_;
}

} // namespace lumidrop::sftp
