// The process's end while a network command still works on a worker: the
// probe takes the program's own way out at full speed, against the real sshd
// and the fake instances over real HTTP. Returning from main there ran the
// libraries' exit handlers under the worker, which crashed about one end in
// three.

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "graphql/fake_graphql_instance.hpp"
#include "json_v17/fake_json_v17_instance.hpp"
#include "support/sandbox.hpp"
#include "support/ssh_test_env.hpp"

extern char** environ;

namespace lumidrop {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

constexpr int rounds = 20;

// Runs the probe to its end and says how it ended.
std::string probe_end(const std::string& command, const nlohmann::json& args,
                      const std::string& trigger, const std::string& value) {
    std::vector<std::string> words{LUMIDROP_EXIT_PROBE, command, args.dump(), trigger, value};
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return "not started";
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

void remove_entries(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

TEST(ProcessEnd, DuringAJsonV17DepositEndsWithStatusZero) {
    LUMIDROP_REQUIRE_SSH_ENV(env);
    testing::FakeJsonV17Instance instance(env.user, env.password,
                                          R"({"ok":false,"errors":["Item does NOT exist"]})",
                                          R"({"ok":true,"object_id":512})");
    remove_entries(env.start_folder);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        Sandbox sandbox;
        // The password in clear in the file: the probe needs no credential store.
        auto settings = instance.settings(fs::canonical(env.start_folder).string());
        sandbox.write_file(sandbox.config_dir().lexically_relative(sandbox.root()) /
                               "settings.json",
                           to_json(settings));
        auto file = sandbox.write_file("INV-7.jpg", std::string(5 * 1024 * 1024, '\x5a'));
        EXPECT_EQ(probe_end("upload_file", {{"path", file.string()}, {"idno", "INV-7"}}, "file",
                            env.start_folder.string()),
                  "exit 0");
        // A deposit cut off stays on the server, as after any failed upload.
        remove_entries(env.start_folder);
    }
}

TEST(ProcessEnd, RightAfterAGraphqlCommandStartsEndsWithStatusZero) {
    testing::FakeGraphqlInstance instance;
    auto settings = nlohmann::json::parse(to_json(instance.settings()));
    for (const char* command : {"test_connection", "fetch_types"}) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(command) + " " + std::to_string(round));
            Sandbox sandbox;
            // From the handing over to the middle of libcurl's first set-up;
            // the whole command takes some 4 ms on a quiet machine.
            auto delay = std::to_string(round * 100);
            EXPECT_EQ(probe_end(command, {{"settings", settings}}, "after", delay), "exit 0");
        }
    }
}

} // namespace
} // namespace lumidrop
