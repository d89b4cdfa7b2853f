#include "sftp/sftp_deposit.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sftp_test_support.hpp"
#include "support/log_capture.hpp"
#include "throttled_relay.hpp"

namespace lumidrop::sftp {
namespace {

using testing::LogCapture;
using testing::Sandbox;
using testing::ScriptedSshServer;
using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::byte> random_bytes(std::size_t size) {
    std::mt19937 generator(42);
    std::vector<std::byte> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::byte>(generator());
    return bytes;
}

std::string as_text(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(SftpDeposit, DepositsFiveMebibytesThenRemovesThem) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    LogCapture log;
    auto content = random_bytes(5 * 1024 * 1024);
    auto params = sshd_params(env);

    auto absolute = sftp_deposit(params, "1700000000_photo.jpg", content);
    ASSERT_TRUE(absolute) << absolute.error();
    auto on_disk = fs::canonical(env.start_folder) / "1700000000_photo.jpg";
    EXPECT_EQ(*absolute, on_disk.string());
    EXPECT_EQ(Sandbox::read_file(on_disk), as_text(content));
    EXPECT_NE(log.text().find("] SFTP : déposé 1700000000_photo.jpg -> " + *absolute + "\n"),
              std::string::npos)
        << log.text();

    auto removed = sftp_remove(params, *absolute);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(on_disk));
    // Both connections of an upload share one entry.
    EXPECT_EQ(std::ranges::count(known_hosts(sandbox), '\n'), 1);
}

// Two uploads of one name in the same second: the second must not write
// over the first one's file, which its creating request may still name.
TEST(SftpDeposit, SameNameKeepsTheFirstFileWhole) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    auto params = sshd_params(env);
    const auto before = entries(env.start_folder);
    auto first = random_bytes(200000);
    auto absolute = sftp_deposit(params, "1_same.pdf", first);
    ASSERT_TRUE(absolute) << absolute.error();

    auto second =
        sftp_deposit(params, "1_same.pdf", std::vector<std::byte>(150000, std::byte{'B'}));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Création du fichier « 1_same.pdf » sur le serveur impossible : 4: Failure");
    EXPECT_EQ(Sandbox::read_file(*absolute), as_text(first));
    auto after = before;
    after.insert("1_same.pdf");
    EXPECT_EQ(entries(env.start_folder), after);
    fs::remove(*absolute);
}

TEST(SftpDeposit, EmptyContentGivesAnEmptyFile) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    auto absolute = sftp_deposit(sshd_params(env), "1_empty.png", {});
    ASSERT_TRUE(absolute) << absolute.error();
    EXPECT_EQ(fs::file_size(*absolute), 0u);
    fs::remove(*absolute);
}

TEST(SftpDeposit, ReadOnlyStartFolderFailsAtTheOpen) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // The start folder serves every test of the run: what it held before
    // must be all that it holds after.
    const auto before = entries(env.start_folder);
    fs::permissions(env.start_folder, fs::perms::owner_write, fs::perm_options::remove);
    auto absolute = sftp_deposit(sshd_params(env), "2_x.pdf", random_bytes(10));
    fs::permissions(env.start_folder, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_FALSE(absolute);
    EXPECT_EQ(absolute.error(),
              "Création du fichier « 2_x.pdf » sur le serveur impossible : 3: Permission denied");
    EXPECT_EQ(entries(env.start_folder), before);
}

TEST(SftpDeposit, FailuresOfAConnectionPassThroughUnchanged) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    auto wrong = sshd_params(env);
    wrong.password = "wrong";
    auto absolute = sftp_deposit(wrong, "3_x.pdf", random_bytes(10));
    ASSERT_FALSE(absolute);
    EXPECT_EQ(absolute.error(), "Authentification SFTP refusée : vérifiez le login et le mot de "
                                "passe (compte serveur).");
    auto removed = sftp_remove(wrong, "/nowhere");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), absolute.error());
}

TEST(SftpDeposit, KeepsAtMostHalfAMebibyteOfWritesUnanswered) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    // The server answers late, so the writes pile up to whatever the client
    // lets be ahead; it refuses the one that goes beyond 512 KiB.
    ScriptedSshServer server(env, "slow-writes", env.keys / "other_ed25519");
    auto absolute =
        sftp_deposit(scripted_params(env, server), "5_slow.jpg", random_bytes(3 * 1024 * 1024));
    EXPECT_TRUE(absolute) << absolute.error();
}

// The request limit is for a server that stops answering: one that answers
// write after write, each some time after the last, is waited for however
// many writes queue behind each other. The server answers as a link of
// 160 KiB/s carries the writes, and the ten or so writes that it lets be
// ahead would leave the last one 2 s without a reply.
TEST(SftpDeposit, TheRequestLimitCountsFromTheLastReply) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    const auto limit = 1500ms;
    ScriptedSshServer paced(env, "paced-writes", env.keys / "other_ed25519");
    auto params = scripted_params(env, paced);
    params.request_timeout = limit;
    auto absolute = sftp_deposit(params, "6_paced.jpg", random_bytes(1024 * 1024));
    EXPECT_TRUE(absolute) << absolute.error();

    ScriptedSshServer silent(env, "silent-write", env.keys / "other_ed25519");
    params = scripted_params(env, silent);
    params.request_timeout = limit;
    auto start = std::chrono::steady_clock::now();
    absolute = sftp_deposit(params, "6_silent.jpg", random_bytes(1024 * 1024));
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(absolute);
    EXPECT_EQ(absolute.error(),
              "Écriture du fichier « 6_silent.jpg » sur le serveur échouée : Timeout");
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, limit + std::chrono::seconds(10));
}

// Over a slow uplink the client's socket stays full, and its writes wait
// there far longer than the request limit, while the server answers each
// one as it comes in.
TEST(SftpDeposit, SlowUplinkIsWaitedForWhileTheServerAnswers) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    SlowLinkSendBuffers send_buffers;
    ThrottledRelay relay(128 * 1024);
    auto params = sshd_params(env);
    params.port = relay.port();
    params.request_timeout = 1500ms;
    auto content = random_bytes(512 * 1024);
    auto absolute = sftp_deposit(params, "7_uplink.jpg", content);
    ASSERT_TRUE(absolute) << absolute.error();
    EXPECT_EQ(Sandbox::read_file(*absolute), as_text(content));
    fs::remove(*absolute);
}

// A server that no longer reads its socket in the middle of the file: the
// client's sending stalls, and the deposit ends with the limit, counted
// from the last reply and the last bytes taken, every time.
TEST(SftpDeposit, ServerThatStopsReadingEndsInTimeoutAtTheLimit) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    SlowLinkSendBuffers send_buffers;
    const auto limit = 2s;
    auto content = random_bytes(1024 * 1024);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "8_stopped_" + std::to_string(round) + ".jpg";
        ThrottledRelay relay(1 << 30, 256 * 1024);
        auto params = sshd_params(env);
        params.port = relay.port();
        params.request_timeout = limit;
        auto deposit =
            std::async(std::launch::async, [&] { return sftp_deposit(params, name, content); });
        if (deposit.wait_for(limit + 20s) != std::future_status::ready) {
            // Frees a client blocked on its socket, so that the test can go on.
            relay.cut();
            ADD_FAILURE() << "the deposit still runs";
            deposit.wait();
            continue;
        }
        auto ended = std::chrono::steady_clock::now();
        auto absolute = deposit.get();
        ASSERT_FALSE(absolute);
        EXPECT_EQ(absolute.error(),
                  "Écriture du fichier « " + name + " » sur le serveur échouée : Timeout");
        auto stopped = relay.stopped_at();
        ASSERT_TRUE(stopped.has_value());
        EXPECT_GE(ended - *stopped, limit - 500ms);
        EXPECT_LT(ended - *stopped, limit + 2500ms);
    }
    // The partly written files stay on the server, as after any failed write.
    for (int round = 0; round < 20; ++round)
        fs::remove(env.start_folder / ("8_stopped_" + std::to_string(round) + ".jpg"));
}

TEST(SftpRemove, FileAlreadyGoneFailsWithTheServerStatus) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    auto path = (fs::canonical(env.start_folder) / "gone.jpg").string();
    auto removed = sftp_remove(sshd_params(env), path);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(),
              "Suppression de « " + path + " » sur le serveur impossible : 2: No such file");
}

TEST(SftpDeposit, ServerMisbehaviourEndsWithTheStepAndItsCause) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    Sandbox sandbox;
    struct Case {
        const char* scenario;
        std::string error;
    };
    const std::string name = "4_doc.pdf";
    const Case cases[] = {
        {"empty-realpath", "Résolution du chemin absolu de « 4_doc.pdf » impossible : no file"},
        {"silent-write", "Écriture du fichier « 4_doc.pdf » sur le serveur échouée : Timeout"},
        {"drop-during-write",
         "Écriture du fichier « 4_doc.pdf » sur le serveur échouée : I/O: channel closed"},
        {"full-disk", "Écriture du fichier « 4_doc.pdf » sur le serveur échouée : 4: No space left "
                      "on device"},
        {"open-wrong-reply",
         "Création du fichier « 4_doc.pdf » sur le serveur impossible : Unexpected packet"},
        {"open-short-status",
         "Création du fichier « 4_doc.pdf » sur le serveur impossible : Malformed packet"},
        {"window-never-reopens",
         "Écriture du fichier « 4_doc.pdf » sur le serveur échouée : Timeout"},
    };
    // More than the server's first window of 2 MiB.
    auto content = random_bytes(3 * 1024 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScriptedSshServer server(env, c.scenario, env.keys / "other_ed25519");
        auto start = std::chrono::steady_clock::now();
        auto absolute = sftp_deposit(scripted_params(env, server), name, content);
        ASSERT_FALSE(absolute);
        EXPECT_EQ(absolute.error(), c.error);
        // One request's 10 seconds at most, and room for a connection set-up
        // on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

} // namespace
} // namespace lumidrop::sftp
