/*
 * Tests check_settings, test_connection, fetch_types and upload_file with injected backends
 * instead of a network. Factory::make returns a BackendFactory that records each Settings it
 * receives. It then either fails with detection_error or builds a ScriptedBackend sharing the
 * factory's Journal. The backend writes each call, the uploaded bytes and its own destruction to
 * that Journal, and fails the step named by fail_on. Because the Journal outlives the backend, a
 * test can check after a command returns which calls ran, in what order, and that the backend was
 * dropped. UploadFile adds a counting SettingsLoader to show the order of local checks, settings
 * loading and detection.
 */
#include "app/server_commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_checks.hpp"
#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

constexpr const char* incomplete = "Réglages incomplets : renseignez l'adresse, le login et le mot "
                                   "de passe via l'icône réglages.";
constexpr const char* bad_scheme = "L'adresse de l'instance doit commencer par http:// ou https://";

// Complete https settings that check_settings accepts, used wherever the settings must not be the
// cause of failure.
const Settings good{"https://tessarion.example/service.php", "marie", "pw", "", "", ""};

// What a command did with its Backend, kept beyond the object's life.
struct Journal {
    std::vector<std::string> calls;
    bool destroyed = false;
    std::vector<std::byte> bytes;
};

class ScriptedBackend final : public Backend {
public:
    ScriptedBackend(ApiVersion version, std::shared_ptr<Journal> journal)
        : version_(version), journal_(std::move(journal)) {}
    // Lets tests see through the Journal whether a command dropped its backend before returning.
    ~ScriptedBackend() override { journal_->destroyed = true; }

    ApiVersion api_version() const override { return version_; }
    Result<std::string> test_connection() override {
        journal_->calls.push_back("test_connection");
        if (fail_on == "test_connection")
            return fail("refus du serveur");
        return std::string("Marie Lefèvre");
    }
    Result<std::vector<TypeItem>> list_types(std::string_view table) override {
        journal_->calls.push_back("list_types " + std::string(table));
        // fail_on is matched against the table name here, so a test can make either list fail on
        // its own.
        if (fail_on == table)
            return fail("liste impossible");
        // Codes are built from the table name, so tests can tell which list ended up in which
        // field.
        return std::vector<TypeItem>{{std::string(table) + "_a", "A"},
                                     {std::string(table) + "_b", "B"}};
    }
    Result<UploadResult> upload(std::string_view idno, std::string_view file_name,
                                std::span<const std::byte> bytes) override {
        journal_->calls.push_back("upload " + std::string(idno) + " " + std::string(file_name));
        // The bytes are copied before the fail_on check, so even a refused upload records what was
        // sent.
        journal_->bytes.assign(bytes.begin(), bytes.end());
        if (fail_on == "upload")
            return fail("envoi refusé");
        return UploadResult{std::string(idno), 7, true, 9, "https://x/7", version_};
    }

    std::string fail_on;

private:
    ApiVersion version_;
    std::shared_ptr<Journal> journal_;
};

// A factory that records the settings it saw and builds a scripted backend.
struct Factory {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    ApiVersion version = ApiVersion::GraphqlV2;
    std::string fail_on;
    std::optional<std::string> detection_error;
    std::vector<Settings> seen;

    BackendFactory make() {
        // Captures this, so the Factory must outlive the function; fail_on and version are read
        // when a backend is built, not when make is called.
        return [this](const Settings& settings) -> Result<std::unique_ptr<Backend>> {
            seen.push_back(settings);
            if (detection_error)
                return fail(*detection_error);
            auto backend = std::make_unique<ScriptedBackend>(version, journal);
            backend->fail_on = fail_on;
            return std::unique_ptr<Backend>(std::move(backend));
        };
    }
};

class NoFolder final : public AppHandle {
public:
    Result<std::filesystem::path> config_dir() const override { return fail("no folder"); }
};

TEST(CheckSettings, FilledFieldsAndAnHttpScheme) {
    struct Case {
        const char* name;
        Settings settings;
        const char* error; // nullptr: accepted
    };
    // Completeness is checked before the scheme, since ftp with no password gives the incomplete
    // message. The scheme must be lowercase and start the URL with no trimming. A login of one
    // space counts as filled.
    const Case cases[] = {
        {"complete https", good, nullptr},
        {"complete http", {"http://h", "m", "p", "", "", ""}, nullptr},
        {"login of one space", {"http://h", " ", "p", "", "", ""}, nullptr},
        {"empty url", {"", "m", "p", "", "", ""}, incomplete},
        {"empty login", {"http://h", "", "p", "", "", ""}, incomplete},
        {"empty password", {"http://h", "m", "", "", "", ""}, incomplete},
        {"incomplete before scheme", {"ftp://h", "m", "", "", "", ""}, incomplete},
        {"scheme in capitals", {"HTTPS://h", "m", "p", "", "", ""}, bad_scheme},
        {"ftp", {"ftp://h", "m", "p", "", "", ""}, bad_scheme},
        {"leading space", {" https://h", "m", "p", "", "", ""}, bad_scheme},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_settings(c.settings);
        if (c.error == nullptr)
            EXPECT_TRUE(checked) << checked.error();
        else
            EXPECT_EQ(checked.error(), c.error);
    }
}

TEST(TestConnection, LabelsTheGenerationAndDropsTheBackend) {
    for (auto [version, label] : {std::pair{ApiVersion::GraphqlV2, "GraphQL v2"},
                                  std::pair{ApiVersion::JsonV17, "API JSON v1.7"}}) {
        SCOPED_TRACE(label);
        Factory factory;
        factory.version = version;
        auto info = test_connection(good, factory.make());
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->username, "Marie Lefèvre");
        EXPECT_EQ(info->version, version);
        EXPECT_EQ(info->version_label, label);
        // test_connection has destroyed its backend before returning.
        EXPECT_TRUE(factory.journal->destroyed);
        EXPECT_EQ(factory.seen, std::vector<Settings>{good});
    }
}

TEST(TestConnection, FailuresPassUnchanged) {
    Factory incomplete_factory;
    Settings no_password = good;
    no_password.password.clear();
    EXPECT_EQ(test_connection(no_password, incomplete_factory.make()).error(), incomplete);
    // Incomplete settings never reach the factory.
    EXPECT_TRUE(incomplete_factory.seen.empty());

    Factory undetected;
    undetected.detection_error = "non reconnue";
    EXPECT_EQ(test_connection(good, undetected.make()).error(), "non reconnue");

    Factory refusing;
    refusing.fail_on = "test_connection";
    EXPECT_EQ(test_connection(good, refusing.make()).error(), "refus du serveur");
    EXPECT_TRUE(refusing.journal->destroyed);
}

TEST(FetchTypes, BothListsInOrderOrAnError) {
    Factory factory;
    auto lists = fetch_types(good, factory.make());
    ASSERT_TRUE(lists) << lists.error();
    // Object types are listed before representation types.
    EXPECT_EQ(factory.journal->calls,
              (std::vector<std::string>{"list_types tq_objects",
                                        "list_types tq_object_representations"}));
    EXPECT_EQ(lists->object_types,
              (std::vector<TypeItem>{{"tq_objects_a", "A"}, {"tq_objects_b", "B"}}));
    EXPECT_EQ(lists->representation_types.at(0).code, "tq_object_representations_a");

    for (const char* table : {"tq_objects", "tq_object_representations"}) {
        SCOPED_TRACE(table);
        Factory failing;
        failing.fail_on = table;
        auto failed = fetch_types(good, failing.make());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "liste impossible");
        // A failure on either list passes unchanged and still drops the backend.
        EXPECT_TRUE(failing.journal->destroyed);
    }

    Factory never;
    // A bad scheme stops before the factory is called.
    EXPECT_EQ(fetch_types({"ftp://x", "m", "p", "", "", ""}, never.make()).error(), bad_scheme);
    EXPECT_TRUE(never.seen.empty());
}

class UploadFile : public ::testing::Test {
protected:
    testing::Sandbox sandbox;
    NoFolder app;
    // Sits in a subfolder and has spaces in its name; only the base name is sent.
    std::string photo =
        sandbox.write_file("photos/A 12 face.jpg", "\xFF\xD8\xFF jpeg bytes").string();
    // Counts loader calls, to show when settings are loaded.
    int loads = 0;
    Settings stored = good;

    SettingsLoader loader() {
        return [this](const AppHandle&) -> Result<Settings> {
            ++loads;
            return stored;
        };
    }
};

TEST_F(UploadFile, LocalFailuresComeBeforeTheSettings) {
    Factory factory;
    stored.password.clear();
    // Blank number: reported first, with a missing file and incomplete settings.
    EXPECT_EQ(upload_file(app, "/nowhere/x.jpg", " \t\u00A0", loader(), factory.make()).error(),
              "Le numéro d'inventaire est vide.");
    std::string missing = (sandbox.root() / "missing.jpg").string();
    EXPECT_EQ(upload_file(app, missing, "A-1", loader(), factory.make()).error(),
              validate_file(missing).error());
    std::string text_file = sandbox.write_file("notes.txt", "x").string();
    EXPECT_EQ(upload_file(app, text_file, "A-1", loader(), factory.make()).error(),
              validate_file(text_file).error());
    // None of the three local failures loaded the settings.
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(factory.seen.empty());

    // Then the stored settings, checked before any detection.
    EXPECT_EQ(upload_file(app, photo, "A-1", loader(), factory.make()).error(), incomplete);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(factory.seen.empty());
    auto unreadable = upload_file(
        app, photo, "A-1",
        [](const AppHandle&) -> Result<Settings> { return fail("réglages illisibles"); },
        factory.make());
    // A loader error passes unchanged.
    EXPECT_EQ(unreadable.error(), "réglages illisibles");
}

TEST_F(UploadFile, SendsTheTrimmedNumberTheNameAndTheBytes) {
    Factory factory;
    factory.version = ApiVersion::JsonV17;
    // Trimming removes the outer tab and no-break space but keeps the inner space, giving "A 12".
    auto result = upload_file(app, photo, "\tA 12\u00A0", loader(), factory.make());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->idno, "A 12");
    EXPECT_EQ(result->version, ApiVersion::JsonV17);
    EXPECT_EQ(factory.journal->calls, std::vector<std::string>{"upload A 12 A 12 face.jpg"});
    std::string sent(reinterpret_cast<const char*>(factory.journal->bytes.data()),
                     factory.journal->bytes.size());
    EXPECT_EQ(sent, "\xFF\xD8\xFF jpeg bytes");
    // The factory received the loaded settings.
    EXPECT_EQ(factory.seen, std::vector<Settings>{stored});
    EXPECT_TRUE(factory.journal->destroyed);

    Factory refusing;
    refusing.fail_on = "upload";
    // A refusal from the backend passes unchanged, and the backend is still dropped.
    EXPECT_EQ(upload_file(app, photo, "A-1", loader(), refusing.make()).error(), "envoi refusé");
    EXPECT_TRUE(refusing.journal->destroyed);
}

} // namespace
} // namespace lumidrop
