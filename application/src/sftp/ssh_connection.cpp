#include "sftp/ssh_connection.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "platform/os_error.hpp"
#include "sftp/key_exchange_watch.hpp"
#include "sftp/known_hosts.hpp"
#include "sftp/ssh_cause.hpp"
#include "sftp/ssh_flights.hpp"
#include "sftp/ssh_transport.hpp"

namespace lumidrop::sftp {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// libssh 0.10 knows no ML-KEM hybrid and no group15/group17: those three are
// left out, the order of the rest kept. libssh appends ext-info-c and the
// strict key-exchange marker by itself.
constexpr const char* key_exchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
constexpr const char* host_key_algorithms =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
constexpr const char* ciphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* macs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,"
                             "hmac-sha2-512,hmac-sha2-256";
constexpr const char* compression = "none,zlib,zlib@openssh.com";

struct FdCloser {
    int fd = -1;
    explicit FdCloser(int value) : fd(value) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

struct ChannelDeleter {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

struct CharDeleter {
    void operator()(char* text) const { ssh_string_free_char(text); }
};

// Why the TCP connection failed: the deadline, or a cause to quote.
struct ConnectFailure {
    bool expired = false;
    std::string cause;
};

std::optional<Clock::time_point> deadline_after(std::chrono::seconds timeout) {
    auto now = Clock::now();
    if (timeout > std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now))
        return std::nullopt;
    return now + timeout;
}

// getaddrinfo cannot be bounded, so it runs on a thread of its own that the
// caller may leave behind when the deadline passes first.
std::expected<AddrInfoPtr, ConnectFailure>
resolve(const std::string& host, std::uint16_t port,
        const std::optional<Clock::time_point>& deadline) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done_signal;
        bool done = false;
        int code = 0;
        int error = 0;
        addrinfo* list = nullptr;
        ~Shared() {
            if (list != nullptr)
                freeaddrinfo(list);
        }
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::string service = std::to_string(port);
        int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        int error = errno;
        std::lock_guard guard(shared->lock);
        shared->code = code;
        shared->error = error;
        shared->list = list;
        shared->done = true;
        shared->done_signal.notify_all();
    }).detach();

    std::unique_lock guard(shared->lock);
    auto finished = [&] { return shared->done; };
    if (deadline) {
        if (!shared->done_signal.wait_until(guard, *deadline, finished))
            return std::unexpected(ConnectFailure{true, {}});
    } else {
        shared->done_signal.wait(guard, finished);
    }
    // A name the resolver does not know is its own failure, quoted in its
    // words; only an answer without any address has no words of its own.
    if (shared->code == 0 && shared->list == nullptr)
        return std::unexpected(ConnectFailure{false, "could not resolve to any address"});
    if (shared->code == EAI_SYSTEM)
        return std::unexpected(ConnectFailure{false, platform::os_error_text(shared->error)});
    if (shared->code != 0)
        return std::unexpected(ConnectFailure{false, gai_strerror(shared->code)});
    return AddrInfoPtr(std::exchange(shared->list, nullptr));
}

// Tries the addresses in the resolver's order until one accepts.
std::expected<int, ConnectFailure> connect_tcp(std::string host, std::uint16_t port,
                                               const std::optional<Clock::time_point>& deadline) {
    // An IPv6 literal comes bracketed from the address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto list = resolve(host, port, deadline);
    if (!list)
        return std::unexpected(list.error());

    std::string last_cause = "could not resolve to any address";
    for (addrinfo* address = list->get(); address != nullptr; address = address->ai_next) {
        FdCloser fd(::socket(address->ai_family,
                             address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             address->ai_protocol));
        if (fd.fd < 0) {
            last_cause = platform::os_error_text(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd.fd, address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last_cause = platform::os_error_text(errno);
                continue;
            }
            pollfd watch{fd.fd, POLLOUT, 0};
            int ready = 0;
            do {
                ready = ::poll(&watch, 1, poll_timeout(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0)
                return std::unexpected(ConnectFailure{true, {}});
            socklen_t length = sizeof error;
            if (ready < 0)
                error = errno;
            else if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error != 0) {
                last_cause = platform::os_error_text(error);
                continue;
            }
        }
        int flags = ::fcntl(fd.fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd.release();
    }
    return std::unexpected(ConnectFailure{false, last_cause});
}

void set_timeout(ssh_session session, std::chrono::microseconds left) {
    long seconds = static_cast<long>(left.count() / 1'000'000);
    long micros = static_cast<long>(left.count() % 1'000'000);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
}

Result<void> configure(ssh_session session, const SftpParams& params) {
    int off = 0;
    int verbosity = SSH_LOG_NOLOG;
    std::uint64_t rekey_bytes = 1ULL << 30;
    std::uint32_t rekey_seconds = 3600;
    struct Option {
        ssh_options_e option;
        const void* value;
    };
    const Option options[] = {
        {SSH_OPTIONS_LOG_VERBOSITY, &verbosity},
        // Neither ~/.ssh/config nor any known_hosts file: the record of
        // accepted keys is ours, and it must not reorder the host-key list.
        {SSH_OPTIONS_PROCESS_CONFIG, &off},
        {SSH_OPTIONS_KNOWNHOSTS, "/dev/null"},
        {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"},
        {SSH_OPTIONS_USER, params.user.c_str()},
        {SSH_OPTIONS_KEY_EXCHANGE, key_exchange},
        {SSH_OPTIONS_HOSTKEYS, host_key_algorithms},
        {SSH_OPTIONS_CIPHERS_C_S, ciphers},
        {SSH_OPTIONS_CIPHERS_S_C, ciphers},
        {SSH_OPTIONS_HMAC_C_S, macs},
        {SSH_OPTIONS_HMAC_S_C, macs},
        {SSH_OPTIONS_COMPRESSION_C_S, compression},
        {SSH_OPTIONS_COMPRESSION_S_C, compression},
        {SSH_OPTIONS_REKEY_DATA, &rekey_bytes},
        {SSH_OPTIONS_REKEY_TIME, &rekey_seconds},
        {SSH_OPTIONS_NODELAY, &off},
    };
    for (const auto& [option, value] : options)
        if (ssh_options_set(session, option, value) != SSH_OK)
            return fail(ssh_get_error(session));
    return {};
}

Result<HostKey> server_host_key(ssh_session session) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK)
        return fail(ssh_get_error(session));
    KeyPtr key(raw);
    const char* algorithm = ssh_key_type_to_char(ssh_key_type(key.get()));
    char* base64 = nullptr;
    if (algorithm == nullptr || ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK)
        return fail("Unsupported host key");
    std::unique_ptr<char, CharDeleter> owned(base64);
    return HostKey{algorithm, base64};
}

// The channel as the SFTP client's byte stream. libssh writes all that it
// holds in one system call, and a socket that blocks would hold it there for
// as long as the server does not read; so the socket never blocks (see
// SshTransport), libssh is driven without blocking, and this stream waits
// in poll for the server's bytes and for room for ours, both at once.
class ChannelStream : public ByteStream {
public:
    ChannelStream(SshTransport& transport, ssh_channel channel)
        : transport_(transport), session_(transport.session()), channel_(channel) {
        ssh_set_counters(session_, &socket_counter_, nullptr);
    }
    ChannelStream(const ChannelStream&) = delete;
    ChannelStream& operator=(const ChannelStream&) = delete;
    // libssh counts into the object for as long as the session lives.
    ~ChannelStream() override { ssh_set_counters(session_, nullptr, nullptr); }

    Result<void> write(std::span<const std::byte> bytes) override {
        NotBlocking not_blocking(session_);
        // Only what the window has no room for yet is kept: the file's bytes
        // are not copied once more on their way.
        if (unsent_.empty()) {
            auto handed = hand_to_channel(bytes);
            if (!handed)
                return std::unexpected(handed.error());
            bytes = bytes.subspan(*handed);
        }
        unsent_.insert(unsent_.end(), bytes.begin(), bytes.end());
        return send_what_fits();
    }

    Result<std::size_t> read(std::span<std::byte> buffer,
                             std::chrono::milliseconds timeout) override {
        if (!early_.empty()) {
            auto taken = std::min(buffer.size(), early_.size());
            std::copy_n(early_.begin(), taken, buffer.begin());
            early_.erase(early_.begin(), early_.begin() + static_cast<std::ptrdiff_t>(taken));
            return taken;
        }
        auto deadline = Clock::now() + timeout;
        auto count = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1 << 20));
        NotBlocking not_blocking(session_);
        // What the socket had received by the deadline, once it has passed.
        std::optional<std::uint64_t> arrived;
        for (;;) {
            auto taken_in = socket_counter_.in_bytes;
            if (auto sent = send_what_fits(); !sent)
                return std::unexpected(sent.error());
            bool window_shut = ssh_channel_window_size(channel_) == 0;
            // Also takes in what the socket holds, window growth included;
            // after it, libssh holds no data of the channel until the socket
            // brings more.
            int got = ssh_channel_read_nonblocking(channel_, buffer.data(), count, 0);
            note_sent();
            if (got > 0)
                return static_cast<std::size_t>(got);
            if (got == SSH_ERROR || got == SSH_EOF || ssh_channel_is_eof(channel_) ||
                !ssh_channel_is_open(channel_))
                return fail(failure());
            // A window that has just opened lets more go before the wait.
            if (window_shut && !unsent_.empty() && ssh_channel_window_size(channel_) > 0)
                continue;
            if (Clock::now() >= deadline) {
                // libssh takes in 4 KiB at a time: what had arrived is all
                // looked at before the time is up.
                if (!arrived)
                    arrived = socket_counter_.in_bytes + waiting_bytes();
                if (socket_counter_.in_bytes == taken_in || socket_counter_.in_bytes >= *arrived)
                    return std::size_t{0};
                continue;
            }
            if (auto waited = wait_for_socket(session_, deadline); !waited)
                return fail(fmt::format("I/O: {}", waited.error()));
        }
    }

    Clock::time_point last_sent() const override { return last_sent_; }

    void abandon() override { transport_.abandon(); }

    // libssh widens our receive window on its first read of the channel.
    // Called once, without waiting, while the session does not block; what
    // the read brings (nothing, this early) is kept for the next read.
    void widen_receive_window() {
        std::byte buffer[4096];
        int got = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, 0);
        if (got > 0)
            early_.insert(early_.end(), buffer, buffer + got);
    }

private:
    // libssh's waits inside a call are the session's when it blocks, and
    // none when it does not: this stream does its own waiting.
    class NotBlocking {
    public:
        explicit NotBlocking(ssh_session session)
            : session_(session), was_blocking_(ssh_is_blocking(session) != 0) {
            ssh_set_blocking(session_, 0);
        }
        NotBlocking(const NotBlocking&) = delete;
        NotBlocking& operator=(const NotBlocking&) = delete;
        ~NotBlocking() { ssh_set_blocking(session_, was_blocking_ ? 1 : 0); }

    private:
        ssh_session session_;
        bool was_blocking_;
    };

    // Hands libssh what of `bytes` the peer's window has room for: how many
    // bytes it took.
    Result<std::size_t> hand_to_channel(std::span<const std::byte> bytes) {
        std::size_t handed = 0;
        while (handed < bytes.size()) {
            auto room = std::min<std::size_t>(ssh_channel_window_size(channel_), 1 << 20);
            if (room == 0)
                break;
            auto length = static_cast<std::uint32_t>(std::min(bytes.size() - handed, room));
            int taken = ssh_channel_write(channel_, bytes.data() + handed, length);
            if (taken == SSH_ERROR)
                return fail(failure());
            handed += static_cast<std::size_t>(taken);
            if (static_cast<std::uint32_t>(taken) < length)
                break;
        }
        return handed;
    }

    // Hands libssh what waits and the peer's window has room for, and lets
    // libssh send what the socket has room for.
    Result<void> send_what_fits() {
        auto handed = hand_to_channel(unsent_);
        if (!handed)
            return std::unexpected(handed.error());
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(*handed));
        if (ssh_blocking_flush(session_, 0) == SSH_ERROR)
            return fail(failure());
        note_sent();
        return {};
    }

    void note_sent() {
        if (socket_counter_.out_bytes != counted_) {
            counted_ = socket_counter_.out_bytes;
            last_sent_ = Clock::now();
        }
    }

    // Bytes that the socket has received and libssh not yet taken in.
    std::uint64_t waiting_bytes() const {
        int waiting = 0;
        if (::ioctl(ssh_get_fd(session_), FIONREAD, &waiting) != 0 || waiting < 0)
            return 0;
        return static_cast<std::uint64_t>(waiting);
    }

    // One cause for a channel that the peer closed, whichever of libssh's
    // paths noticed it first (a read, a write, or a wait for window); the
    // connection's own failure otherwise.
    std::string failure() const {
        if (ssh_channel_is_eof(channel_) ||
            (!connection_ended(session_) && !ssh_channel_is_open(channel_)))
            return "I/O: channel closed";
        return fmt::format("I/O: {}", ssh_cause(ssh_get_error(session_)));
    }

    SshTransport& transport_;
    ssh_session session_;
    ssh_channel channel_;
    std::vector<std::byte> early_;
    // Written, and not yet handed to libssh for want of window.
    std::vector<std::byte> unsent_;
    ssh_counter_struct socket_counter_{};
    std::uint64_t counted_ = 0;
    Clock::time_point last_sent_{};
};

class LibsshSftpSession : public SftpSession {
public:
    LibsshSftpSession(std::unique_ptr<SshTransport> transport, ChannelPtr channel,
                      std::chrono::milliseconds request_timeout)
        : transport_(std::move(transport)), channel_(std::move(channel)),
          stream_(*transport_, channel_.get()), client_(stream_, request_timeout) {}

    Result<void> start() { return client_.start(); }
    void widen_receive_window() { stream_.widen_receive_window(); }

    Result<SftpClient::Handle> open(std::string_view path, std::uint32_t flags) override {
        return client_.open(path, flags);
    }
    Result<void> write_all(const SftpClient::Handle& handle,
                           std::span<const std::byte> bytes) override {
        return client_.write_all(handle, bytes);
    }
    Result<void> close(const SftpClient::Handle& handle) override { return client_.close(handle); }
    Result<std::string> realpath(std::string_view path) override { return client_.realpath(path); }
    Result<void> remove(std::string_view path) override { return client_.remove(path); }
    Result<void> close_session() override {
        if (ssh_channel_send_eof(channel_.get()) != SSH_OK ||
            ssh_channel_close(channel_.get()) != SSH_OK)
            return fail(fmt::format("I/O: {}", ssh_cause(ssh_get_error(transport_->session()))));
        return {};
    }
    const Extensions& extensions() const override { return client_.extensions(); }
    const Limits& limits() const override { return client_.limits(); }

private:
    // Destroyed in reverse: the client, the stream, the channel, the connection.
    std::unique_ptr<SshTransport> transport_;
    ChannelPtr channel_;
    ChannelStream stream_;
    SftpClient client_;
};

} // namespace

Result<std::unique_ptr<SftpSession>> sftp_connect(const SftpParams& params) {
    auto deadline = deadline_after(params.timeout);
    auto expired = [&] {
        return fail(fmt::format("Connexion SFTP à {}:{} expirée.", params.host, params.port));
    };
    auto impossible = [&](std::string_view cause) {
        return fail(
            fmt::format("Connexion SFTP à {}:{} impossible : {}", params.host, params.port, cause));
    };

    // 1. Everything up to the end of the first key exchange, under the deadline.
    auto transport = std::make_unique<SshTransport>();
    ssh_session session = transport->session();
    if (session == nullptr)
        return impossible("out of memory");
    if (auto configured = configure(session, params); !configured)
        return impossible(configured.error());

    auto fd = connect_tcp(params.host, params.port, deadline);
    if (!fd)
        return fd.error().expired ? expired() : impossible(fd.error().cause);
    if (auto adopted = transport->adopt_socket(*fd); !adopted)
        return impossible(adopted.error());
    SshFlights flights(session);

    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
        // libssh reads a zero time-out as its own default.
        if (left < 1ms)
            return expired();
        set_timeout(session, left);
    } else {
        set_timeout(session, std::chrono::hours(24 * 7));
    }
    {
        KeyExchangeWatch watch(session);
        // The last flight of the key exchange (our NEWKEYS) stays held and
        // leaves with the service request of the authentication.
        auto connected = flights.run([&] { return ssh_connect(session); }, SSH_AGAIN, deadline);
        if (!connected || *connected != SSH_OK) {
            std::string cause = connected ? watch.failure() : connected.error();
            if ((deadline && Clock::now() + 50ms >= *deadline) || cause.starts_with("Timeout"))
                return expired();
            return impossible(connected ? ssh_cause(cause) : cause);
        }
        transport->transport_up();
        // libssh took any group from 2048 bits; ours start at 3072.
        if (watch.group_too_small())
            return impossible("Key exchange failed");
    }

    // The host key is judged before anything of the user's reaches the server.
    auto key = server_host_key(session);
    if (!key)
        return impossible(key.error());
    KnownHostsHandler handler{params.host, params.port};
    if (auto accepted = handler.verify_host_key(*key, deadline); !accepted)
        return impossible(accepted.error());

    // 2. One password attempt and no other method. The set-up limit has
    // ended with the key exchange: a slow server is waited for, though not
    // beyond the step limit, so that a silent one cannot hold the upload.
    set_timeout(session, params.step_timeout);
    auto password = [&] {
        return ssh_userauth_password(session, params.user.c_str(), params.password.c_str());
    };
    auto auth = flights.run(password, SSH_AUTH_AGAIN, deadline_after(params.step_timeout));
    if (!auth)
        return fail(fmt::format("Authentification SFTP échouée : {}", auth.error()));
    if (*auth != SSH_AUTH_SUCCESS) {
        if (*auth == SSH_AUTH_ERROR && !connection_ended(session))
            return fail(fmt::format("Authentification SFTP échouée : {}",
                                    ssh_cause(ssh_get_error(session))));
        return fail("Authentification SFTP refusée : vérifiez le login et le mot de passe (compte "
                    "serveur).");
    }

    // 3. The session channel. The server queues its confirmation behind a
    // packet it sends unasked, which the flights acknowledge at once: Nagle
    // on its side would hold the confirmation until our delayed one.
    auto channel_refused = [&](std::string_view cause) {
        return fail(fmt::format("Ouverture du canal SFTP impossible : {}", cause));
    };
    ChannelPtr channel(ssh_channel_new(session));
    if (!channel)
        return channel_refused(ssh_cause(ssh_get_error(session)));
    auto open = [&] { return ssh_channel_open_session(channel.get()); };
    auto opened = flights.run(open, SSH_AGAIN, deadline_after(params.step_timeout));
    if (!opened)
        return channel_refused(opened.error());
    if (*opened != SSH_OK)
        return channel_refused(ssh_cause(ssh_get_error(session)));

    // 4. Only the sending of the request is awaited; a refusal shows as a
    // silent or closed channel when the SFTP start waits for its version.
    // libssh's window widening goes out with the request in one segment:
    // sent on its own right after the SFTP start, Nagle would hold the next
    // small request behind it until the server's delayed acknowledgement.
    flights.hold();
    ssh_set_blocking(session, 0);
    int requested = ssh_channel_request_subsystem(channel.get(), "sftp");
    auto sftp = std::make_unique<LibsshSftpSession>(std::move(transport), std::move(channel),
                                                    params.request_timeout);
    if (requested != SSH_ERROR)
        sftp->widen_receive_window();
    ssh_set_blocking(session, 1);
    flights.release();
    if (requested == SSH_ERROR)
        return fail(fmt::format("Sous-système SFTP indisponible sur le serveur : {}",
                                ssh_cause(ssh_get_error(session))));

    // 5 to 7. From here on every wait of the connection is one request's.
    set_timeout(session, params.request_timeout);
    if (auto started = sftp->start(); !started)
        return fail(
            fmt::format("Initialisation de la session SFTP impossible : {}", started.error()));
    return sftp;
}

} // namespace lumidrop::sftp
