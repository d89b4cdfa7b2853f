/*
 * Tests the network commands that dispatch_command hands to a worker. Each call must return before
 * its answer arrives, and the answer must come from a thread other than the test's. Argument
 * errors and body errors both reach the responder this way. Answers shares one State with every
 * responder it makes. The test dispatches, then calls mark_dispatched, then waits for the number
 * of answers it expects. A responder that runs before mark_dispatched stays blocked until the flag
 * is set or its wait times out, and the timeout is recorded in answered_before_dispatch_returned.
 * NetworkCommands::call wraps this pattern for a single call.
 */
#include "app/dispatcher.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

using namespace std::chrono_literals;

// config_dir always succeeds with the sandbox folder, so commands only read or write settings
// inside the test's sandbox.
class SandboxApp final : public AppHandle {
public:
    explicit SandboxApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Result<std::filesystem::path> config_dir() const override { return dir_; }

private:
    std::filesystem::path dir_;
};

// Collects the answers of calls that are answered from worker threads. The
// state is shared with the responders, which may outlive a failed test.
struct Answers {
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<Answer> answers;
        std::vector<std::thread::id> threads;
        bool dispatched = false;
        bool answered_before_dispatch_returned = false;
    };
    // Captured by value in each responder, so a worker that answers after the test has given up
    // still writes to live memory.
    std::shared_ptr<State> state = std::make_shared<State>();

    // A responder called on the dispatching thread, before dispatch_command
    // returned, would wait here in vain and record it.
    Responder responder() {
        return [state = state](Answer answer) {
            std::unique_lock lock(state->mutex);
            // Returns false only when 5 seconds pass with dispatched still unset; after a normal
            // dispatch it returns at once or as soon as mark_dispatched notifies.
            bool after = state->arrived.wait_for(lock, 5s, [&] { return state->dispatched; });
            // Or-ed, so one early answer among several keeps the flag set.
            state->answered_before_dispatch_returned |= !after;
            state->answers.push_back(std::move(answer));
            state->threads.push_back(std::this_thread::get_id());
            // Wakes the test thread in wait_for(count) as well as other responders waiting on the
            // same condition variable.
            state->arrived.notify_all();
        };
    }
    void mark_dispatched() {
        {
            std::lock_guard lock(state->mutex);
            // The flag is set under the mutex and the notify comes after the lock is released, so
            // woken responders can take the lock at once.
            state->dispatched = true;
        }
        state->arrived.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(state->mutex);
        // Gives up after 20 seconds and returns false; callers then check the exact count under
        // the lock.
        return state->arrived.wait_for(lock, 20s, [&] { return state->answers.size() >= count; });
    }
};

class NetworkCommands : public ::testing::Test {
protected:
    testing::Sandbox sandbox;
    // Declared after sandbox so that sandbox is built first, since members initialise in
    // declaration order; its config folder holds no settings.
    std::shared_ptr<const AppHandle> app = std::make_shared<SandboxApp>(sandbox.config_dir());

    // Dispatches one call and returns its single answer.
    Answer call(std::string name, std::optional<nlohmann::json> args) {
        Answers answers;
        // The flag is only released once dispatch_command has returned, which is what lets the
        // responder tell a synchronous answer from a deferred one.
        EXPECT_TRUE(dispatch_command(app, {std::move(name), std::move(args), answers.responder()}));
        answers.mark_dispatched();
        EXPECT_TRUE(answers.wait_for(1));
        // Reads under the lock, since a worker could still push a late second answer.
        std::lock_guard lock(answers.state->mutex);
        EXPECT_EQ(answers.state->answers.size(), 1u);
        EXPECT_FALSE(answers.state->answered_before_dispatch_returned);
        // The single answer must have been given from a worker, not from the test thread.
        EXPECT_NE(answers.state->threads.at(0), std::this_thread::get_id());
        return answers.state->answers.at(0);
    }
};

TEST_F(NetworkCommands, ArgumentErrorsAreAnsweredFromTheTask) {
    struct Case {
        const char* name;
        const char* command;
        std::optional<nlohmann::json> args;
        std::string expected;
    };
    // Argument decoding happens on the worker too. std::nullopt stands for a call with a bytes
    // payload, and the extra app key is ignored.
    const Case cases[] = {
        {"upload without path nor idno", "upload_file", nlohmann::json::object(),
         "invalid args `path` for command `upload_file`: command upload_file missing required key "
         "path"},
        {"upload without idno", "upload_file", nlohmann::json{{"path", "/x.jpg"}},
         "invalid args `idno` for command `upload_file`: command upload_file missing required key "
         "idno"},
        {"upload with a numeric idno", "upload_file",
         nlohmann::json{{"path", "/x.jpg"}, {"idno", 12}},
         "invalid args `idno` for command `upload_file`: invalid type: integer `12`, expected a "
         "string"},
        {"test without settings", "test_connection", nlohmann::json{{"app", 1}},
         "invalid args `settings` for command `test_connection`: command test_connection missing "
         "required key settings"},
        {"types from a bytes payload", "fetch_types", std::nullopt,
         "invalid args `settings` for command `fetch_types`: command fetch_types expected a value "
         "for key settings but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(c.command, c.args);
        // ASSERT stops the loop if a case unexpectedly succeeds, before error() is read.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
}

TEST_F(NetworkCommands, BodiesRunAndAnswerTheirResult) {
    // URL and login are filled but the password is empty, so the settings check fails before any
    // request.
    nlohmann::json incomplete = {{"url", "https://h"}, {"login", "m"}, {"password", ""}};
    const std::string message = "Réglages incomplets : renseignez l'adresse, le login et le mot de "
                                "passe via l'icône réglages.";
    // Both settings commands reach their body and answer with its error unchanged.
    EXPECT_EQ(call("test_connection", nlohmann::json{{"settings", incomplete}}).error(), message);
    EXPECT_EQ(call("fetch_types", nlohmann::json{{"settings", incomplete}}).error(), message);
    // A number of one space counts as blank and is reported before the missing file is looked at.
    EXPECT_EQ(call("upload_file", nlohmann::json{{"path", "/none.jpg"}, {"idno", " "}}).error(),
              "Le numéro d'inventaire est vide.");
}

TEST_F(NetworkCommands, DispatchReturnsBeforeTheAnswerAndEachCallGetsItsOwn) {
    // A .jpg file that exists, so the upload passes its file check and reaches the settings check.
    auto photo = sandbox.write_file("A-1.jpg", "\xFF\xD8\xFF").string();
    Answers answers;
    // Both calls share one Answers, so neither responder is released until both dispatch_command
    // calls have returned.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(
            dispatch_command(app, {"upload_file", nlohmann::json{{"path", photo}, {"idno", "A-1"}},
                                   answers.responder()}));
    answers.mark_dispatched();
    // ASSERT, so the state is not inspected after a timeout.
    ASSERT_TRUE(answers.wait_for(2));
    std::lock_guard lock(answers.state->mutex);
    ASSERT_EQ(answers.state->answers.size(), 2u);
    EXPECT_FALSE(answers.state->answered_before_dispatch_returned);
    for (const auto& answer : answers.state->answers) {
        // No stored settings in the sandbox: the upload stops at their check.
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Réglages incomplets")) << answer.error();
    }
}

} // namespace
} // namespace lumidrop
