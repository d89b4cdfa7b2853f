/*
 * Tests KnownHostsHandler::verify_host_key against the known_hosts.txt record in the sandbox's
 * configuration folder. A first contact appends one line of the form "host port type blob" and
 * accepts. A later key for the same host and port is judged against the first matching entry, with
 * host names compared without regard to case. A different key or key type is refused with a
 * sentence beginning with changed_prefix. Other tests cover a record that cannot be read, written
 * or created; a record locked elsewhere until a deadline; and concurrent first contacts from
 * threads and from forked processes, where exactly one key may be recorded.
 */
#include "sftp/known_hosts.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_permissions_bind.hpp"
#include "support/held_file_lock.hpp"
#include "support/sandbox.hpp"

namespace lumidrop::sftp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Sandbox;

// Nothing else holds the record in these tests.
const std::optional<Clock::time_point> no_deadline;

const HostKey ed25519{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne="};
const HostKey other_ed25519{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyTwo="};
const HostKey ecdsa{"ecdsa-sha2-nistp256", "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTY="};

const std::string changed_prefix = "La clé d'hôte présentée par le serveur diffère";
const std::string unavailable_prefix =
    "Le registre des clés d'hôte connues known_hosts.txt n'a pas pu être lu ou écrit : ";

// Path of the record that every test expects verify_host_key to read and write.
std::filesystem::path record(const Sandbox& sandbox) {
    return sandbox.config_dir() / "known_hosts.txt";
}

TEST(KnownHosts, FirstContactRecordsOneLineAndCreatesTheFolder) {
    Sandbox sandbox;
    KnownHostsHandler handler{"sftp.example.org", 22};
    // In a fresh sandbox the configuration folder does not exist yet; the accepted first contact
    // must create it.
    ASSERT_TRUE(handler.verify_host_key(ed25519, no_deadline));
    EXPECT_EQ(Sandbox::read_file(record(sandbox)),
              "sftp.example.org 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne=\n");
    // The removal's connection of the same upload meets the line and passes.
    ASSERT_TRUE(handler.verify_host_key(ed25519, no_deadline));
    EXPECT_EQ(Sandbox::read_file(record(sandbox)),
              "sftp.example.org 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne=\n");
}

TEST(KnownHosts, JudgesAgainstTheRecordedEntry) {
    struct Case {
        const char* name;
        std::string existing;
        KnownHostsHandler handler;
        HostKey key;
        bool accepted;
        std::string appended; // what the record gains
    };
    const std::string entry =
        "Host.Example 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne=\n";
    // In the junk case, the case expects empty lines, lines with too few fields, the out-of-range
    // port 99999 and the double-spaced line to be passed over and kept. The CRLF-ended last line
    // must still match, so the other key is refused. In the last case, a record lacking a final
    // newline gets one before the new line is appended.
    const std::vector<Case> cases = {
        {"same key", entry, {"Host.Example", 22}, ed25519, true, ""},
        {"host in other capitals", entry, {"host.EXAMPLE", 22}, ed25519, true, ""},
        {"changed key", entry, {"host.example", 22}, other_ed25519, false, ""},
        {"ed25519 replaced by ecdsa", entry, {"host.example", 22}, ecdsa, false, ""},
        {"other port gets its own entry",
         entry,
         {"host.example", 2222},
         other_ed25519,
         true,
         "host.example 2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyTwo=\n"},
        {"junk lines are skipped and kept",
         "\nonly three fields\nhost.example 99999 ssh-ed25519 x\nhost.example  22 a b\n"
         "host.example 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne=\r\n",
         {"host.example", 22},
         other_ed25519,
         false,
         ""},
        {"the first of two entries counts",
         entry + "Host.Example 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyTwo=\n",
         {"host.example", 22},
         other_ed25519,
         false,
         ""},
        {"a last line without its line end",
         "other 22 ssh-rsa AAAA",
         {"new", 22},
         ecdsa,
         true,
         "\nnew 22 ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTY=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.write_file(record(sandbox).lexically_relative(sandbox.root()), c.existing);
        auto verdict = c.handler.verify_host_key(c.key, no_deadline);
        EXPECT_EQ(verdict.has_value(), c.accepted);
        if (!verdict) {
            EXPECT_TRUE(verdict.error().starts_with(changed_prefix)) << verdict.error();
        }
        // The record must hold what it held before plus the expected addition, so neither a
        // refusal nor a match may rewrite it.
        EXPECT_EQ(Sandbox::read_file(record(sandbox)), c.existing + c.appended);
    }
}

TEST(KnownHosts, ChangedKeyReasonTellsHowToAcceptTheNewKey) {
    Sandbox sandbox;
    KnownHostsHandler handler{"h", 22};
    ASSERT_TRUE(handler.verify_host_key(ed25519, no_deadline));
    auto verdict = handler.verify_host_key(other_ed25519, no_deadline);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(),
              "La clé d'hôte présentée par le serveur diffère de celle enregistrée pour ce serveur "
              "lors de la première connexion : connexion refusée. Si le changement de clé du "
              "serveur est attendu, supprimez la ligne de ce serveur dans known_hosts.txt, dans "
              "le dossier de configuration de l'application.");
    // Once the user has removed the line, the new key is recorded.
    std::filesystem::remove(record(sandbox));
    // Deleting the file is enough: with no record, the next call is a first contact again.
    EXPECT_TRUE(handler.verify_host_key(other_ed25519, no_deadline));
}

TEST(KnownHosts, UnusableRecordRefusesWithTheSystemCause) {
    const std::string entry = "h 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne=\n";
    const auto read_only = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                           std::filesystem::perms::others_read;
    testing::FilePermissionsBind bind;
    ASSERT_TRUE(bind.active());
    {
        SCOPED_TRACE("read-only folder without a record");
        Sandbox sandbox;
        std::filesystem::create_directories(sandbox.config_dir());
        std::filesystem::permissions(sandbox.config_dir(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_exec);
        auto verdict = KnownHostsHandler{"h", 22}.verify_host_key(ed25519, no_deadline);
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), unavailable_prefix + "Permission denied (os error 13)");
    }
    {
        // A record that its owner keeps read-only still vouches for its hosts.
        SCOPED_TRACE("read-only record");
        Sandbox sandbox;
        auto path = sandbox.write_file(record(sandbox).lexically_relative(sandbox.root()), entry);
        std::filesystem::permissions(path, read_only);
        // Reading an entry needs no write access, so the known host is accepted. A new host would
        // need a line appended, so it is refused with EACCES, and the file keeps its one line.
        EXPECT_TRUE((KnownHostsHandler{"h", 22}.verify_host_key(ed25519, no_deadline)));
        auto verdict = KnownHostsHandler{"new", 22}.verify_host_key(ed25519, no_deadline);
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), unavailable_prefix + "Permission denied (os error 13)");
        EXPECT_EQ(Sandbox::read_file(path), entry);
    }
}

TEST(KnownHosts, RecordThatCannotBeReadRefuses) {
    Sandbox sandbox;
    // A folder in the record's place cannot be read as a file, even by root.
    std::filesystem::create_directories(record(sandbox));
    auto verdict = KnownHostsHandler{"h", 22}.verify_host_key(ed25519, no_deadline);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), unavailable_prefix + "Is a directory (os error 21)");
}

TEST(KnownHosts, ConfigurationFolderThatCannotBeMadeRefuses) {
    Sandbox sandbox;
    // A file where the configuration root should be.
    sandbox.write_file("home/.config", "not a folder");
    auto verdict = KnownHostsHandler{"h", 22}.verify_host_key(ed25519, no_deadline);
    ASSERT_FALSE(verdict);
    EXPECT_TRUE(verdict.error().starts_with(unavailable_prefix)) << verdict.error();
}

TEST(KnownHosts, RecordHeldTooLongRefusesAtTheDeadline) {
    Sandbox sandbox;
    // EAGAIN (11) is the cause expected when the lock is still held at the deadline.
    const std::string busy = unavailable_prefix + "Resource temporarily unavailable (os error 11)";
    const std::string entry = "h 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne=\n";
    // Another process's check that hangs.
    testing::HeldFileLock holder(record(sandbox));
    {
        SCOPED_TRACE("held by another process");
        auto start = Clock::now();
        // With a deadline 300 ms ahead, the call must wait at least that long for the lock and
        // give up within three seconds after.
        auto verdict = KnownHostsHandler{"h", 22}.verify_host_key(ed25519, start + 300ms);
        auto elapsed = Clock::now() - start;
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), busy);
        EXPECT_GE(elapsed, 300ms);
        EXPECT_LT(elapsed, 300ms + 3s);
    }
    {
        // A check of this process that waits for the holder holds the record
        // for this process too, and must not stretch the bound of the next.
        SCOPED_TRACE("a check of this process waits for the holder");
        std::optional<Result<void>> first;
        std::thread waiting([&] {
            first = KnownHostsHandler{"h", 22}.verify_host_key(ed25519, Clock::now() + 10s);
        });
        auto seen_until = Clock::now() + 10s;
        // Polls every 5 ms, for at most 10 s, until HeldFileLock reports that this process opened
        // the record again, which shows the waiting thread has reached the lock.
        while (!holder.opened_again_here() && Clock::now() < seen_until)
            std::this_thread::sleep_for(5ms);
        bool seen = holder.opened_again_here();
        auto start = Clock::now();
        // Started while the thread waits, this check must still give up near its own 300 ms
        // deadline instead of queueing behind the thread's 10 s wait.
        auto verdict = KnownHostsHandler{"h", 22}.verify_host_key(other_ed25519, start + 300ms);
        auto elapsed = Clock::now() - start;
        // Releasing before join lets the waiting thread take the lock; joining first would block
        // until the thread's 10 s ran out.
        holder.release();
        waiting.join();
        ASSERT_TRUE(seen);
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), busy);
        EXPECT_LT(elapsed, 300ms + 3s);
        // Once the holder let go, the waiting check had the record to itself.
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(*first) << first->error();
        // Only the waiting thread's key was recorded; the refused other_ed25519 check added no
        // line.
        EXPECT_EQ(Sandbox::read_file(record(sandbox)), entry);
    }
}

TEST(KnownHosts, ConcurrentFirstContactsWriteOneEntry) {
    Sandbox sandbox;
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    // Eight threads race on a first contact with one key; all must accept, and the record must
    // hold one line, not eight.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (KnownHostsHandler{"h", 22}.verify_host_key(ed25519, no_deadline))
                ++accepted;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(accepted, 8);
    EXPECT_EQ(Sandbox::read_file(record(sandbox)),
              "h 22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64KeyOne=\n");
}

TEST(KnownHosts, FirstContactsFromSeveralProcessesRecordTheFirstKeyOnly) {
    Sandbox sandbox;
    constexpr int processes = 8;
    std::string expected_record;
    // Each round meets a new host; the entries of earlier rounds stay.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string host = "h" + std::to_string(round);
        // Each child gets a different key, so the record shows which child won the race.
        std::vector<HostKey> keys;
        for (int i = 0; i < processes; ++i)
            keys.push_back({"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5Key" + std::to_string(i) + "="});
        // The children wait on the pipe and start together when it closes.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char byte;
                // Reads until end of file, which comes only once the parent has closed its write
                // end and every child has closed its inherited copy; that releases all children at
                // once.
                while (::read(gate[0], &byte, 1) > 0) {
                }
                auto verdict = KnownHostsHandler{host, 22}.verify_host_key(keys[i], no_deadline);
                ::_exit(verdict ? 0 : verdict.error().starts_with(changed_prefix) ? 1 : 2);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int accepted = -1;
        int refused = 0;
        for (int i = 0; i < processes; ++i) {
            int status = 0;
            ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) {
                // A second zero exit would mean two different keys were both accepted for one
                // host.
                EXPECT_EQ(accepted, -1) << "a second key was accepted";
                accepted = i;
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 1);
                ++refused;
            }
        }
        ASSERT_NE(accepted, -1);
        EXPECT_EQ(refused, processes - 1);
        // The record grows by exactly the winner's line each round, and earlier hosts' lines must
        // stay in order.
        expected_record += host + " 22 ssh-ed25519 " + keys[accepted].blob_base64 + "\n";
        EXPECT_EQ(Sandbox::read_file(record(sandbox)), expected_record);
    }
}

} // namespace
} // namespace lumidrop::sftp
