/*
 * Drives sftp_connect end to end: against a local OpenSSH sshd, against ScriptedSshServer
 * scenarios that misbehave at chosen steps, and against small in-process peers. Each test checks
 * the exact French sentence the connection fails with and the cause it quotes. It also checks the
 * time taken against the set-up and step limits, what reaches known_hosts.txt, and that no
 * descriptor is left after a failure. KeyExchangeRelay sits between the client and sshd to see how
 * the client's packets leave. LeavingPeer ends a connection right after the identification lines.
 */
#include "sftp/ssh_connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <thread>

#include <gtest/gtest.h>

#include "sftp_test_support.hpp"
#include "support/held_file_lock.hpp"
#include "support/loopback_listener.hpp"
#include "support/open_descriptors.hpp"

namespace lumidrop::sftp {
namespace {

using namespace std::chrono_literals;
using testing::open_descriptors;
using testing::Sandbox;
using testing::ScriptedSshServer;
using testing::SshdLogSince;
using namespace test;

const std::string refused =
    "Authentification SFTP refusée : vérifiez le login et le mot de passe (compte serveur).";
const std::string changed_reason_start = "La clé d'hôte présentée par le serveur diffère";

// One case of a table: what the scripted server plays, and the cause that
// the connection must end with.
struct ScenarioCause {
    const char* scenario;
    std::string cause;
};

// Connects to the scripted server playing `scenario`: the sentence that the
// connection failed with, "{port}" standing for the server's port.
std::string connect_failure(const testing::SshTestEnv& env, const char* scenario) {
    ScriptedSshServer server(env, scenario, env.keys / "other_ed25519");
    auto session = sftp_connect(scripted_params(env, server));
    // A scenario that lets the connection through returns "connected", which no expected cause
    // starts with.
    if (session)
        return "connected";
    std::string error = session.error();
    std::string port = ":" + std::to_string(server.port()) + " ";
    if (auto at = error.find(port); at != std::string::npos)
        error.replace(at, port.size(), ":{port} ");
    return error;
}

// Relays one connection from a port of its own to the sshd, and reads the
// client's key exchange as it passes (cleartext up to the client's NEWKEYS):
// what else arrived in the read that ended the NEWKEYS shows whether the
// next packet left in the same segment.
class KeyExchangeRelay {
public:
    // Takes a loopback port and starts the thread that relays a single client to sshd on port 22.
    KeyExchangeRelay() {
        auto listener = testing::listen_on_loopback(1);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    KeyExchangeRelay(const KeyExchangeRelay&) = delete;
    KeyExchangeRelay& operator=(const KeyExchangeRelay&) = delete;
    // The eventfd write wakes the thread whether it is still waiting to accept or already
    // relaying, so join returns.
    ~KeyExchangeRelay() {
        std::uint64_t one = 1;
        (void)::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(listener_);
        ::close(wake_);
    }

    std::uint16_t port() const { return port_; }
    // Bytes that came after the client's NEWKEYS in the same read; nothing
    // while no NEWKEYS has passed.
    std::optional<std::size_t> after_newkeys() {
        std::lock_guard guard(lock_);
        return after_newkeys_;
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
        ::close(client);
    }

    void relay(int client, int server) {
        char buffer[65536];
        for (;;) {
            pollfd watch[] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_, POLLIN, 0}};
            // A poll error or any event on the eventfd ends the relay.
            if (::poll(watch, 3, -1) <= 0 || watch[2].revents != 0)
                return;
            for (int side = 0; side < 2; ++side) {
                if (watch[side].revents == 0)
                    continue;
                ssize_t got = ::read(watch[side].fd, buffer, sizeof buffer);
                // A closed side, a read error or a short write ends the relay, after which serve
                // closes both sockets.
                if (got <= 0 || ::write(watch[1 - side].fd, buffer, got) != got)
                    return;
                // Only the client's bytes are parsed, since only how the client sends matters
                // here.
                if (side == 0)
                    note_from_client(std::string_view(buffer, static_cast<std::size_t>(got)));
            }
        }
    }

    // parsed_ is the offset of the next unparsed packet in seen_: 0 before the identification line
    // has been skipped, and npos once NEWKEYS has been seen, after which parsing stops.
    void note_from_client(std::string_view chunk) {
        if (parsed_ == std::string::npos)
            return;
        seen_.append(chunk);
        if (parsed_ == 0) {
            auto line_end = seen_.find('\n');
            if (line_end == std::string::npos)
                return;
            parsed_ = line_end + 1;
        }
        // Binary packets in clear: length, then padding length and payload.
        while (seen_.size() >= parsed_ + 6) {
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length = (length << 8) | static_cast<unsigned char>(seen_[parsed_ + i]);
            // A packet not yet fully received waits for the next chunk.
            if (seen_.size() < parsed_ + 4 + length)
                return;
            auto type = static_cast<unsigned char>(seen_[parsed_ + 5]);
            parsed_ += 4 + length;
            // Type 21 is SSH_MSG_NEWKEYS. Whatever follows it in seen_ came in the read that
            // completed it. For example, 40 bytes left after the NEWKEYS packet give
            // after_newkeys_ 40.
            if (type == 21) {
                std::lock_guard guard(lock_);
                after_newkeys_ = seen_.size() - parsed_;
                parsed_ = std::string::npos;
                return;
            }
        }
    }

    int listener_ = -1;
    // Created at construction, so the destructor can always write to it; the relay polls it as its
    // third descriptor.
    int wake_ = ::eventfd(0, EFD_CLOEXEC);
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string seen_;
    std::size_t parsed_ = 0;
    // Guards after_newkeys_, which the relay thread writes and the test thread reads.
    std::mutex lock_;
    std::optional<std::size_t> after_newkeys_;
};

// A peer that sends its identification line, reads the client's, and then
// leaves: with an orderly close, or with a reset (SO_LINGER of 0).
class LeavingPeer {
public:
    explicit LeavingPeer(bool reset) : reset_(reset) {
        auto listener = testing::listen_on_loopback(1);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    LeavingPeer(const LeavingPeer&) = delete;
    LeavingPeer& operator=(const LeavingPeer&) = delete;
    ~LeavingPeer() {
        // Wakes an accept that never got its client.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

private:
    void serve() {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        constexpr std::string_view banner = "SSH-2.0-LeavingPeer_1.0\r\n";
        if (::write(client, banner.data(), banner.size()) == static_cast<ssize_t>(banner.size())) {
            char byte = 0;
            // Reads the client's identification line one byte at a time up to its newline, so
            // nothing past it is consumed.
            while (::read(client, &byte, 1) == 1 && byte != '\n') {
            }
        }
        if (reset_) {
            linger abort{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(client);
    }

    bool reset_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(SftpConnect, OpensASessionOnSshdAndRecordsItsKey) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    auto session = sftp_connect(sshd_params(env));
    ASSERT_TRUE(session) << session.error();
    // OpenSSH's sftp-server offers statvfs as version "2", which does not
    // count; its limits set the write length, which the session takes on.
    const auto& extensions = (*session)->extensions();
    EXPECT_TRUE(extensions.hardlink && extensions.fsync && extensions.limits);
    EXPECT_FALSE(extensions.statvfs);
    EXPECT_EQ((*session)->limits().packet_length, 262144u);
    EXPECT_TRUE((*session)->limits().write_length.has_value());
    EXPECT_EQ(known_hosts(sandbox),
              "127.0.0.1 22 ssh-ed25519 " + public_key_blob(env.keys / "sshd_ed25519.pub") + "\n");

    // A second connection meets the entry and adds nothing.
    session->reset();
    ASSERT_TRUE(sftp_connect(sshd_params(env)));
    EXPECT_EQ(std::ranges::count(known_hosts(sandbox), '\n'), 1);
}

TEST(SftpConnect, EndsWithAGoodbyeToSshdAndNoDescriptorLeft) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    const std::string entry =
        "127.0.0.1 22 ssh-ed25519 " + public_key_blob(env.keys / "sshd_ed25519.pub") + "\n";
    const std::string other =
        "127.0.0.1 22 ssh-ed25519 " + public_key_blob(env.keys / "other_ed25519.pub") + "\n";
    const auto record =
        (sandbox.config_dir() / "known_hosts.txt").lexically_relative(sandbox.root());
    struct Case {
        const char* name;
        std::string known_host;
        std::string password;
        bool close_first;
        std::string error_start; // empty: the session opens
    };
    const Case cases[] = {
        {"session closed, then dropped", entry, env.password, true, ""},
        {"session dropped", entry, env.password, false, ""},
        {"password refused", entry, "not-" + env.password, false, refused},
        {"host key refused", other, env.password, false,
         "Connexion SFTP à 127.0.0.1:22 impossible : " + changed_reason_start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write_file(record, c.known_host);
        auto params = sshd_params(env);
        params.password = c.password;
        std::map<int, std::string> after_first;
        // Three connections per case. The descriptor set is taken after the first, and the next
        // two must match it, so a descriptor leaked on every connection shows up while one-time
        // ones do not.
        for (int attempt = 0; attempt < 3; ++attempt) {
            SshdLogSince log(env.sshd_log);
            {
                auto session = sftp_connect(params);
                if (c.error_start.empty()) {
                    ASSERT_TRUE(session) << session.error();
                    if (c.close_first) {
                        EXPECT_TRUE((*session)->close_session());
                    }
                } else {
                    ASSERT_FALSE(session);
                    EXPECT_TRUE(session.error().starts_with(c.error_start)) << session.error();
                }
            }
            // Nothing is waited for here: the connection ends only once sshd
            // has closed its side, which it does after logging the goodbye.
            auto ports = log.connection_ports();
            // Exactly one connection must appear in the attempt's log, and sshd must have logged
            // the goodbye for its port, whether the session opened or the password or host key was
            // refused.
            ASSERT_EQ(ports.size(), 1u) << log.text();
            EXPECT_NE(log.text().find(SshdLogSince::goodbye_line(ports[0])), std::string::npos)
                << log.text();
            if (attempt == 0) {
                after_first = open_descriptors();
                continue;
            }
            EXPECT_EQ(open_descriptors(), after_first);
        }
    }
}

TEST(SftpConnect, FailureAtAnyStepLeavesNoDescriptor) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // The scenarios fail at different steps, from the transport through authentication and the
    // channel to the SFTP start. Each runs twice, so a descriptor left by the second run fails the
    // check.
    const ScenarioCause cases[] = {
        // libssh leaves the socket open after the first, and closes it itself
        // after the second.
        {"huge-packet", "Connexion SFTP à 127.0.0.1:{port} impossible : "},
        {"cbc-only", "Connexion SFTP à 127.0.0.1:{port} impossible : "},
        {"partial-auth", refused},
        {"open-fail-1", "Ouverture du canal SFTP impossible : "},
        {"close-at-channel", "Ouverture du canal SFTP impossible : "},
        {"refuse-subsystem", "Initialisation de la session SFTP impossible : "},
        {"truncated-version", "Initialisation de la session SFTP impossible : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::map<int, std::string> after_first;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto error = connect_failure(env, c.scenario);
            EXPECT_TRUE(error.starts_with(c.cause)) << error;
            if (attempt == 0) {
                after_first = open_descriptors();
                continue;
            }
            EXPECT_EQ(open_descriptors(), after_first);
        }
    }
}

TEST(SftpConnect, NewKeysLeavesInOneSegmentWithTheServiceRequest) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    KeyExchangeRelay relay;
    // The key is known already: writing a new record between the two could
    // outlast the time the socket holds a flight back.
    sandbox.write_file(
        (sandbox.config_dir() / "known_hosts.txt").lexically_relative(sandbox.root()),
        "127.0.0.1 " + std::to_string(relay.port()) + " ssh-ed25519 " +
            public_key_blob(env.keys / "sshd_ed25519.pub") + "\n");
    auto params = sshd_params(env);
    // Pointing the client at the relay's port puts the relay between it and sshd; the record entry
    // above names that port because host keys are recorded per port.
    params.port = relay.port();
    auto session = sftp_connect(params);
    ASSERT_TRUE(session) << session.error();
    // Sent on its own, the request would wait for the server's delayed
    // acknowledgement of the NEWKEYS.
    auto after = relay.after_newkeys();
    ASSERT_TRUE(after.has_value());
    // More than zero bytes after NEWKEYS in the same read means the next packet was sent together
    // with it.
    EXPECT_GT(*after, 0u);
}

TEST(SftpConnect, ChangedHostKeyEndsTheConnectionBeforeThePassword) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    std::string entry =
        "127.0.0.1 22 ssh-ed25519 " + public_key_blob(env.keys / "other_ed25519.pub") + "\n";
    sandbox.write_file(
        (sandbox.config_dir() / "known_hosts.txt").lexically_relative(sandbox.root()), entry);

    // sshd names the user of every authentication request it gets, and its
    // log serves every test of the run: a name of this test's own tells
    // whether anything of the user's reached it on this connection.
    auto params = sshd_params(env);
    params.user = "lumidrop-unverified-host";
    auto session = sftp_connect(params);
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().starts_with("Connexion SFTP à 127.0.0.1:22 impossible : " +
                                            changed_reason_start))
        << session.error();
    EXPECT_EQ(known_hosts(sandbox), entry);
    // sshd's child may still be writing its last lines.
    std::this_thread::sleep_for(300ms);
    auto log = Sandbox::read_file(env.sshd_log);
    // The user name must not appear anywhere in sshd's log, so no authentication request went out
    // after the host key was refused.
    EXPECT_EQ(log.find(params.user), std::string::npos) << log;
}

TEST(SftpConnect, HostKeyRecordHeldElsewhereEndsTheConnectionAtTheSetUpLimit) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // Another process's check of the record that hangs.
    testing::HeldFileLock holder(sandbox.config_dir() / "known_hosts.txt");
    auto params = sshd_params(env);
    // The connection must give up at the five-second set-up limit, within 3 s after it, with the
    // record's EAGAIN cause inside the connection sentence.
    params.timeout = 5s;
    auto start = std::chrono::steady_clock::now();
    auto session = sftp_connect(params);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(),
              "Connexion SFTP à 127.0.0.1:22 impossible : Le registre des clés d'hôte connues "
              "known_hosts.txt n'a pas pu être lu ou écrit : Resource temporarily unavailable (os "
              "error 11)");
    EXPECT_GE(elapsed, params.timeout);
    EXPECT_LT(elapsed, params.timeout + 3s);
}

TEST(SftpConnect, EcdsaKeyWhereEd25519WasRecordedIsRefused) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    std::uint16_t port = 0;
    {
        ScriptedSshServer first(env, "plain", env.keys / "other_ed25519");
        port = first.port();
        auto params = scripted_params(env, first);
        ASSERT_TRUE(sftp_connect(params));
    }
    ScriptedSshServer second(env, "plain", env.keys / "other_ecdsa", port);
    auto params = scripted_params(env, second);
    auto session = sftp_connect(params);
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().find(changed_reason_start) != std::string::npos) << session.error();
    // The refusal must leave the ed25519 line as the record's only line.
    EXPECT_TRUE(known_hosts(sandbox).find(" ssh-ed25519 ") != std::string::npos);
    EXPECT_EQ(std::ranges::count(known_hosts(sandbox), '\n'), 1);
}

TEST(SftpConnect, RefusedPasswordGivesTheRefusalSentence) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    auto wrong = sshd_params(env);
    wrong.password += "x";
    auto session = sftp_connect(wrong);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), refused);

    // A partial success asks for a second factor, which is never attempted.
    ScriptedSshServer partial(env, "partial-auth", env.keys / "other_ed25519");
    session = sftp_connect(scripted_params(env, partial));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), refused);
}

TEST(SftpConnect, SilentHostExpiresAtTheDeadline) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    test::SilentListener silent("127.0.0.2", 22);
    auto params = sshd_params(env);
    params.host = "127.0.0.2";
    auto start = std::chrono::steady_clock::now();
    auto session = sftp_connect(params);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Connexion SFTP à 127.0.0.2:22 expirée.");
    EXPECT_GE(elapsed, 19500ms);
    EXPECT_LE(elapsed, 21s);
}

TEST(SftpConnect, TransportFailuresNameTheirCause) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        std::string expected_start;
    };
    // What the system's resolver itself says of a name with an empty label,
    // which it refuses without asking any server.
    addrinfo* list = nullptr;
    int code = ::getaddrinfo("no..such.invalid", "22", nullptr, &list);
    if (list != nullptr)
        ::freeaddrinfo(list);
    ASSERT_NE(code, 0);
    // With EAI_SYSTEM the real cause is in errno, so the expected text is strerror of errno in
    // that case and gai_strerror otherwise.
    const std::string resolver_message =
        code == EAI_SYSTEM ? std::string(std::strerror(errno)) : ::gai_strerror(code);
    // The IPv6 case checks only the prefix: the brackets must stay in the sentence, while the
    // system's cause is left open.
    const Case cases[] = {
        {"closed port", "127.0.0.1", 1,
         "Connexion SFTP à 127.0.0.1:1 impossible : Connection refused (os error 111)"},
        {"name that does not resolve", "no..such.invalid", 22,
         "Connexion SFTP à no..such.invalid:22 impossible : " + resolver_message},
        {"bracketed IPv6 literal, closed port", "[::1]", 1,
         "Connexion SFTP à [::1]:1 impossible : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = sshd_params(env);
        params.host = c.host;
        params.port = c.port;
        auto start = std::chrono::steady_clock::now();
        auto session = sftp_connect(params);
        ASSERT_FALSE(session);
        EXPECT_TRUE(session.error().starts_with(c.expected_start)) << session.error();
        // Each of these fails locally, so none may come near the connection timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

TEST(SftpConnect, TransportFaultsBeforeTheKeyIsKnownNameTheirCause) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // The client's cipher list, as libssh quotes it when no algorithm is shared.
    const std::string ciphers =
        "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
    const ScenarioCause cases[] = {
        {"cbc-only", "No common cipher algorithm - ours: " + ciphers + ", theirs: aes128-cbc"},
        {"sha1-mac-only", "No common MAC algorithm - ours: hmac-sha2-512-etm@openssh.com,"
                          "hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256, theirs: "
                          "hmac-sha1"},
        // libssh quotes its own list without the markers it appends, and
        // theirs with them.
        {"group1-only", "No common key exchange algorithm - ours: "
                        "curve25519-sha256,curve25519-sha256@libssh.org,"
                        "diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,"
                        "diffie-hellman-group16-sha512,diffie-hellman-group14-sha256, theirs: "
                        "diffie-hellman-group1-sha1,kex-strict-s-v00@openssh.com"},
        {"version-1", "invalid SSH version string"},
        {"long-version", "invalid SSH version string"},
        {"huge-packet", "Bad packet size: 1048576"},
        {"bad-kex-reply", "Key exchange failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        EXPECT_EQ(connect_failure(env, c.scenario),
                  "Connexion SFTP à 127.0.0.1:{port} impossible : " + c.cause);
        // Nothing reached the record: the key exchange never completed.
        EXPECT_FALSE(std::filesystem::exists(sandbox.config_dir() / "known_hosts.txt"));
    }
}

TEST(SftpConnect, PeerLeavingAfterTheIdentificationLinesGivesConnectionClosed) {
    Sandbox sandbox;
    auto before = testing::open_descriptors();
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        LeavingPeer peer(reset);
        // No SSH environment is needed here, since LeavingPeer never gets past the identification
        // lines.
        auto params = SftpParams{20s, "127.0.0.1", "user", "password", peer.port()};
        auto session = sftp_connect(params);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), "Connexion SFTP à 127.0.0.1:" + std::to_string(peer.port()) +
                                       " impossible : Connection closed by the remote side");
    }
    EXPECT_EQ(testing::open_descriptors(), before);
}

TEST(SftpConnect, ChannelFaultsNameTheirCause) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // Every scenario here fails after authentication, so each cause is quoted under the
    // channel-opening sentence.
    const ScenarioCause cases[] = {
        {"open-fail-1", "Failed to open channel (AdministrativelyProhibited)"},
        {"open-fail-2", "Failed to open channel (ConnectFailed)"},
        {"open-fail-3", "Failed to open channel (UnknownChannelType)"},
        {"open-fail-4", "Failed to open channel (ResourceShortage)"},
        {"open-fail-9", "Failed to open channel (Unknown)"},
        {"close-at-channel", "Connection closed by the remote side"},
        {"reset-at-channel", "Connection closed by the remote side"},
        {"disconnect-at-channel", "Disconnected"},
        // An AEAD tag and a separate MAC that do not verify.
        {"bad-mac-at-channel", "Wrong packet authentication code"},
        {"bad-hmac-at-channel", "Wrong packet authentication code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        EXPECT_EQ(connect_failure(env, c.scenario),
                  "Ouverture du canal SFTP impossible : " + c.cause);
    }
}

TEST(SftpConnect, SilentServerEndsEachStepWithItsSentence) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    struct Case {
        const char* scenario;
        std::string error;
        std::chrono::seconds at_least;
    };
    // A 2 s step limit keeps the authentication and channel cases quick; each failure must come no
    // sooner than its expected wait and within 8 s after it.
    const auto step_limit = 2s;
    const Case cases[] = {
        {"silent-auth", "Authentification SFTP échouée : Timeout", step_limit},
        {"silent-channel", "Ouverture du canal SFTP impossible : Timeout", step_limit},
        // Only the sending of the subsystem request is awaited: the SFTP
        // start then waits its own 10 seconds for the version.
        {"silent-subsystem", "Initialisation de la session SFTP impossible : Timeout", 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScriptedSshServer server(env, c.scenario, env.keys / "other_ed25519");
        auto params = scripted_params(env, server);
        params.step_timeout = step_limit;
        auto start = std::chrono::steady_clock::now();
        auto session = sftp_connect(params);
        auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), c.error);
        EXPECT_GE(elapsed, c.at_least);
        EXPECT_LT(elapsed, c.at_least + 8s);
    }
}

TEST(SftpConnect, AuthenticationOutlastsTheSetUpLimit) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // The server takes 6 seconds over the password, past a set-up limit of 5.
    ScriptedSshServer server(env, "slow-auth", env.keys / "other_ed25519");
    auto params = scripted_params(env, server);
    // A five-second set-up limit that the six-second password check passes; the test expects the
    // limit not to cut authentication short.
    params.timeout = 5s;
    auto session = sftp_connect(params);
    EXPECT_TRUE(session) << session.error();
}

TEST(SftpConnect, GroupExchangeBelow3072BitsIsRefused) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // sshd takes its groups from a file of our choosing; Debian's holds each
    // size, written there as one bit less.
    auto groups_of = [&](const std::string& size) {
        std::ifstream all("/etc/ssh/moduli");
        std::string line, kept;
        while (std::getline(all, line)) {
            std::istringstream fields(line);
            std::string field;
            // Leaves field holding the fifth whitespace-separated field of the line, the size
            // column compared below.
            for (int i = 0; i < 5 && fields >> field; ++i) {
            }
            if (field == size)
                kept += line + "\n";
        }
        EXPECT_FALSE(kept.empty());
        return sandbox.write_file("moduli-" + size, kept);
    };
    struct Case {
        const char* name;
        std::string size;
        bool accepted;
    };
    const Case cases[] = {{"2048 bits", "2047", false}, {"3072 bits", "3071", true}};
    // Each case starts its own sshd on a port from 2201 up, restricted to group exchange with
    // groups of a single size.
    std::uint16_t port = 2200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++port;
        ExtraSshd sshd(env, port,
                       {"KexAlgorithms=diffie-hellman-group-exchange-sha256",
                        "ModuliFile=" + groups_of(c.size).string()},
                       sandbox.root() / ("sshd-" + c.size + ".log"));
        auto params = sshd_params(env);
        params.port = port;
        auto session = sftp_connect(params);
        if (c.accepted) {
            EXPECT_TRUE(session) << session.error();
            continue;
        }
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), "Connexion SFTP à 127.0.0.1:" + std::to_string(port) +
                                       " impossible : Key exchange failed");
    }
    // Only the accepted server reached the record.
    EXPECT_EQ(std::ranges::count(known_hosts(sandbox), '\n'), 1);
}

TEST(SftpConnect, BrokenSftpStartsGiveTheirCause) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    const ScenarioCause cases[] = {
        // A refused subsystem leaves the init unanswered.
        {"refuse-subsystem", "Timeout"},
        {"truncated-version", "I/O: channel closed"},
        {"huge-length", "Limit exceeded: packet length 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScriptedSshServer server(env, c.scenario, env.keys / "other_ed25519");
        auto start = std::chrono::steady_clock::now();
        auto session = sftp_connect(scripted_params(env, server));
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), "Initialisation de la session SFTP impossible : " + c.cause);
        // The SFTP start's 10 seconds, and room for a connection set-up on a
        // loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

TEST(SftpConnect, LimitsExtensionIsAppliedOnlyWhenOffered) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    struct Case {
        const char* scenario;
        bool offered;
        std::uint32_t packet_length;
    };
    // The limits-not-one scenario must count as not offered. An offered limit of zero keeps the
    // default 262144-byte packet length, while 32768 lowers it.
    const Case cases[] = {
        {"plain", false, 262144},
        {"limits-not-one", false, 262144},
        {"limits-zero", true, 262144},
        {"limits-32768", true, 32768},
    };
    std::vector<std::byte> content(100000, std::byte{0x5a});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScriptedSshServer server(env, c.scenario, env.keys / "other_ed25519");
        auto session = sftp_connect(scripted_params(env, server));
        ASSERT_TRUE(session) << session.error();
        auto& sftp = **session;
        EXPECT_EQ(sftp.extensions().limits, c.offered);
        EXPECT_EQ(sftp.limits().packet_length, c.packet_length);
        // None of these scenarios may leave a write, read or handle limit set.
        EXPECT_FALSE(sftp.limits().write_length || sftp.limits().read_length ||
                     sftp.limits().open_handles);
        // The server checks that no write packet outgrows the cap.
        auto handle = sftp.open("f", open_write | open_create | open_truncate);
        ASSERT_TRUE(handle) << handle.error();
        // 100000 bytes exceed the 32768-byte cap, so in that case write_all must split the data
        // into several writes.
        auto written = sftp.write_all(*handle, content);
        EXPECT_TRUE(written) << written.error();
    }
}

TEST(SftpConnect, OpenBeyondTheHandleLimitIsRefusedByTheClient) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    ScriptedSshServer server(env, "limits-one-handle", env.keys / "other_ed25519");
    auto session = sftp_connect(scripted_params(env, server));
    ASSERT_TRUE(session) << session.error();
    auto& sftp = **session;
    auto first = sftp.open("a", open_write | open_create);
    ASSERT_TRUE(first);
    auto second = sftp.open("b", open_write | open_create);
    // With the server allowing one open handle, the client itself refuses the second open, and
    // closing the first frees the slot for it.
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("Limit exceeded: ")) << second.error();
    ASSERT_TRUE(sftp.close(*first));
    EXPECT_TRUE(sftp.open("b", open_write | open_create));
}

} // namespace
} // namespace lumidrop::sftp
