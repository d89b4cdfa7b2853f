/*
 * Tests the commands that dispatch_command answers synchronously. DirectCommands::call dispatches
 * once with a responder that records each answer and whether it ran on the calling thread, then
 * expects exactly one answer. The tests check several behaviours. Names must match exactly.
 * Argument decoding errors must stop before the body runs. Successful answers must be compact JSON
 * text or null. Body errors must pass through unchanged. Every command sees a SandboxApp whose
 * configuration folder lies in the test's sandbox.
 */
#include "app/dispatcher.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

// The five commands answered on the delivering thread; the network commands
// are in dispatcher_tasks_test.cpp.

namespace lumidrop {
namespace {

using nlohmann::json;

// config_dir always succeeds with the sandbox folder; nothing outside it is touched.
class SandboxApp final : public AppHandle {
public:
    explicit SandboxApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Result<std::filesystem::path> config_dir() const override { return dir_; }

private:
    std::filesystem::path dir_;
};

class DirectCommands : public ::testing::Test {
protected:
    // Dispatches one call, which must be handled and answered exactly once
    // before dispatch_command returns, on this thread.
    Answer call(const std::string& name, std::optional<json> args) {
        std::vector<Answer> answers;
        const auto caller = std::this_thread::get_id();
        // Starts true and is and-ed for each answer, so one answer from another thread makes it
        // false.
        bool same_thread = true;
        // The responder captures locals by reference, which holds only because it must run before
        // dispatch_command returns.
        EXPECT_TRUE(dispatch_command(app, {name, std::move(args), [&](Answer answer) {
                                               same_thread &= std::this_thread::get_id() == caller;
                                               answers.push_back(std::move(answer));
                                           }}));
        EXPECT_TRUE(same_thread);
        EXPECT_EQ(answers.size(), 1u);
        // Returns a failed Answer when none arrived, so callers can still read error(); the count
        // check above has already reported the miss.
        return answers.empty() ? Answer(fail("no answer")) : answers.front();
    }

    testing::Sandbox sandbox;
    // Declared after sandbox, because members initialise in declaration order and this one calls
    // sandbox.config_dir().
    std::shared_ptr<const AppHandle> app = std::make_shared<SandboxApp>(sandbox.config_dir());
};

TEST_F(DirectCommands, NamesMatchExactly) {
    // Differs by case, by a trailing space, by spelling, or is empty: each must be unknown.
    for (const char* name : {"Inspect_file", "inspect_file ", "inspectFile", "", "GET_SETTINGS"}) {
        SCOPED_TRACE(name);
        bool answered = false;
        // A false return means the name was not recognised, and the responder must never have been
        // called.
        EXPECT_FALSE(
            dispatch_command(app, {name, json::object(), [&](Answer) { answered = true; }}));
        EXPECT_FALSE(answered);
    }
}

TEST_F(DirectCommands, ArgumentErrorsStopBeforeTheBody) {
    struct Case {
        const char* name;
        const char* command;
        std::optional<json> args;
        std::string expected;
    };
    // An array argument is read as lacking the path key. Nulls are refused where a string or
    // Settings is expected. A seven-element array is refused for its length. The app key is
    // ignored.
    const Case cases[] = {
        {"empty record", "inspect_file", json::object(),
         "invalid args `path` for command `inspect_file`: command inspect_file missing required "
         "key path"},
        {"arguments not an object", "preview_file", json::array({"/x.png"}),
         "invalid args `path` for command `preview_file`: command preview_file missing required "
         "key path"},
        {"bytes payload", "open_url", std::nullopt,
         "invalid args `url` for command `open_url`: command open_url expected a value for key url "
         "but the IPC call used a bytes payload"},
        {"null text", "open_url", json{{"url", nullptr}},
         "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
        {"settings null", "save_settings", json{{"settings", nullptr}},
         "invalid args `settings` for command `save_settings`: invalid type: null, expected struct "
         "Settings"},
        {"settings with seven elements", "save_settings",
         json{{"settings", json::array({"1", "2", "3", "4", "5", "6", "7"})}},
         "invalid args `settings` for command `save_settings`: invalid length 7, expected fewer "
         "elements in array"},
        {"settings missing, app key ignored", "save_settings", json{{"app", json::object()}},
         "invalid args `settings` for command `save_settings`: command save_settings missing "
         "required key settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
    // Neither save ran its body: nothing was written.
    EXPECT_FALSE(std::filesystem::exists(sandbox.config_dir()));
}

TEST_F(DirectCommands, AnswersAreCompactJsonTextOrNull) {
    // The number A-1 is taken from the start of the file name; the size is the file's two bytes.
    auto photo = sandbox.write_file("A-1 face.png", "fo").string();
    auto scan = sandbox.write_file("scan.pdf", "%PDF").string();
    struct Case {
        const char* name;
        const char* command;
        json args;
        std::string expected;
    };
    // The preview of the png is a data URL holding the file's content in base64, and the pdf has
    // no preview, so its answer is null.
    const Case cases[] = {
        {"record", "inspect_file", json{{"path", photo}, {"app", 1}},
         R"({"filename":"A-1 face.png","idno":"A-1","size":2})"},
        {"text as a JSON string", "preview_file", json{{"path", photo}},
         R"("data:image/png;base64,Zm8=")"},
        {"nothing as null", "preview_file", json{{"path", scan}}, "null"},
        {"settings without a file", "get_settings", json::object(),
         R"({"url":"","login":"","password":"","object_type":"","representation_type":"",)"
         R"("import_path":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer) << answer.error();
        // The answer is raw JSON text compared byte for byte, so key order and the absence of
        // spaces matter.
        EXPECT_EQ(*answer, c.expected);
    }
}

TEST_F(DirectCommands, BodyErrorsPassUnchanged) {
    // A path in the sandbox that is never written.
    const std::string missing = (sandbox.root() / "gone.jpg").string();
    struct Case {
        const char* command;
        json args;
        std::string expected;
    };
    // An empty path, a file that is missing, and a URL that is not http(s) each fail inside the
    // body.
    const Case cases[] = {
        {"inspect_file", json{{"path", ""}}, "Nom de fichier invalide."},
        {"preview_file", json{{"path", missing}},
         "Lecture du fichier impossible : No such file or directory (os error 2)"},
        {"open_url", json{{"url", "mailto:marie@example.org"}},
         "Seules les URL http(s) peuvent être ouvertes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
}

} // namespace
} // namespace lumidrop
