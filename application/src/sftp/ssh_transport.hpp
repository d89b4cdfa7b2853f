#pragma once

#include <memory>
#include <sys/types.h>

#include <libssh/libssh.h>

#include "base/result.hpp"

namespace lumidrop::sftp {

// Whether libssh has seen the connection end, by the server or by a fault.
bool connection_ended(ssh_session session);

// A libssh session and the TCP socket that it runs on. libssh 0.10 leaves a
// socket that its caller handed it open when the session ends, and closes it
// itself only on some of its failures: the socket is ours to close, exactly
// once, whatever became of the session.
//
// Dropping the object ends the connection. Once the first key exchange has
// completed, and as long as the connection stands, the server is told
// goodbye (SSH_MSG_DISCONNECT) and the socket is closed only once the server
// has closed its side too, or after a few seconds at most: the next
// connection to the server starts when this one is over at both ends.
//
// Used by the thread that drives the session.
class SshTransport {
public:
    SshTransport();
    SshTransport(const SshTransport&) = delete;
    SshTransport& operator=(const SshTransport&) = delete;
    ~SshTransport();

    // Null when libssh could not make one.
    ssh_session session() const { return session_.get(); }

    // Hands the connected socket to the session. It is this object's from
    // now on, whether libssh takes it or not.
    Result<void> adopt_socket(int fd);

    // Called once the first key exchange has completed: from then on the
    // server can be told goodbye, and the socket never blocks.
    void transport_up();

    // The server has gone silent: the connection ends without waiting for
    // it, and libssh waits no more from now on.
    void abandon();

private:
    struct SessionDeleter {
        void operator()(ssh_session session) const { ssh_free(session); }
    };

    // Whether the descriptor is still the socket we handed over: once libssh
    // has closed it, its number may already be someone else's.
    bool socket_is_ours() const;

    std::unique_ptr<ssh_session_struct, SessionDeleter> session_;
    int socket_ = -1;
    dev_t socket_device_ = 0;
    ino_t socket_inode_ = 0;
    bool transport_up_ = false;
    bool abandoned_ = false;
};

} // namespace lumidrop::sftp
