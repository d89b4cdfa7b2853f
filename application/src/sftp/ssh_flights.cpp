#include "sftp/ssh_flights.hpp"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/os_error.hpp"

namespace lumidrop::sftp {

namespace {

// Asked of the session each time: libssh knows its socket only once it
// has started to connect, and forgets it once it has closed it.
void set_option(ssh_session session, int option, int value) {
    // Without the option the packets simply leave as Nagle lets them.
    int fd = ssh_get_fd(session);
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
}

} // namespace

int poll_timeout(const std::optional<SteadyClock::time_point>& deadline) {
    if (!deadline)
        return -1;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

SshFlights::SshFlights(ssh_session session) : session_(session) {}

void SshFlights::hold() {
    set_option(session_, TCP_CORK, 1);
}

void SshFlights::release() {
    set_option(session_, TCP_CORK, 0);
}

Result<int> SshFlights::run(const std::function<int()>& step, int again,
                            const std::optional<SteadyClock::time_point>& deadline) {
    ssh_set_blocking(session_, 0);
    hold();
    int answer = step();
    Result<void> waited;
    while (answer == again) {
        release();
        auto ready = wait_for_socket(session_, deadline);
        if (!ready || !*ready) {
            waited = ready ? fail("Timeout") : std::unexpected(ready.error());
            break;
        }
        hold();
        answer = step();
        // Only once the arrival is read does the acknowledgement leave.
        set_option(session_, TCP_QUICKACK, 1);
    }
    ssh_set_blocking(session_, 1);
    if (!waited)
        return std::unexpected(waited.error());
    return answer;
}

Result<bool> wait_for_socket(ssh_session session,
                             const std::optional<SteadyClock::time_point>& deadline) {
    int fd = ssh_get_fd(session);
    if (fd < 0)
        return fail(platform::os_error_text(EBADF));
    short events = POLLIN;
    if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0)
        events |= POLLOUT;
    for (;;) {
        pollfd watch{fd, events, 0};
        int ready = ::poll(&watch, 1, poll_timeout(deadline));
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return fail(platform::os_error_text(errno));
    }
}

} // namespace lumidrop::sftp
