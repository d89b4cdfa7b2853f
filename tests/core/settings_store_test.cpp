/*
 * Tests get_settings and save_settings against a sandboxed configuration folder and the platform
 * password entry. Settings are kept in settings.json with the password field blank and the
 * password in the credential store. Reading takes the stored password unless the file holds one in
 * clear. Saving replaces the file whole or leaves it untouched, keeps its mode and a link's
 * target, writes in place when the folder is read-only, and removes temporary files left by killed
 * saves. Each failure comes back as a French message naming the step, followed by the cause.
 */
#include "core/settings_store.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_handle.hpp"
#include "platform/credential_store.hpp"
#include "support/file_permissions_bind.hpp"
#include "support/file_size_limit.hpp"
#include "support/sandbox.hpp"

// These tests run inside tests/support/with-secret-service.sh: a private
// Secret Service holds the password entry.

namespace lumidrop {

// As in the reader tests, prints a Settings as JSON in failure output.
static void PrintTo(const Settings& s, std::ostream* os) {
    *os << to_json(s);
}

namespace {

namespace fs = std::filesystem;

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        // One service may serve the whole executable: start from no entry.
        ASSERT_TRUE(platform::delete_password_entry().has_value());
    }

    // Path of the settings file inside the sandbox's configuration folder, which the store reads
    // and writes.
    fs::path file() const { return sandbox.config_dir() / "settings.json"; }
    void write_settings_file(const std::string& text) const {
        fs::create_directories(sandbox.config_dir());
        sandbox.write_file(file(), text);
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox.config_dir()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // A store failure is recorded as a test failure and then answered as nullopt, so callers
    // compare only the entry's content.
    static std::optional<std::string> stored_password() {
        auto entry = platform::read_password_entry();
        EXPECT_TRUE(entry.has_value()) << entry.error();
        return entry.value_or(std::nullopt);
    }

    // sandbox provides the configuration folder and scratch files; app is passed to every store
    // call.
    testing::Sandbox sandbox;
    PlatformAppHandle app;
};

// The trailing space in url, the quote and euro sign in the password and the tab in import_path
// check that values survive both the file and the credential store unchanged.
const Settings sample{"https://collections.example/ ",
                      "marie-curie",
                      "s3cr€t \"pw\"",
                      "physical_object",
                      "front",
                      "/srv/import\t"};

// The exact text a save of sample writes: two-space indentation, keys in field order, no final
// newline, the password left empty and the tab escaped as \t.
const std::string sample_file = "{\n"
                                "  \"url\": \"https://collections.example/ \",\n"
                                "  \"login\": \"marie-curie\",\n"
                                "  \"password\": \"\",\n"
                                "  \"object_type\": \"physical_object\",\n"
                                "  \"representation_type\": \"front\",\n"
                                "  \"import_path\": \"/srv/import\\t\"\n"
                                "}";

// With no file the store is not consulted, so the entry written first must not surface; reading
// still creates the configuration folder.
TEST_F(SettingsStore, NoFileAnswersEmptySettingsWithoutAskingTheStore) {
    ASSERT_TRUE(platform::write_password_entry("someone", "not to be read").has_value());
    auto got = get_settings(app);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, Settings{});
    EXPECT_TRUE(fs::is_directory(sandbox.config_dir()));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStore, SaveWritesTheFileAndTheEntryAndReadsBack) {
    ASSERT_TRUE(save_settings(app, sample).has_value());
    EXPECT_EQ(testing::Sandbox::read_file(file()), sample_file);
    EXPECT_EQ(stored_password(), sample.password);
    // Only settings.json remains, so no temporary file outlives a successful save.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});

    auto got = get_settings(app);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, sample);
}

TEST_F(SettingsStore, EmptyPasswordDeletesTheEntry) {
    ASSERT_TRUE(save_settings(app, sample).has_value());
    Settings without = sample;
    without.password.clear();
    ASSERT_TRUE(save_settings(app, without).has_value());
    EXPECT_EQ(stored_password(), std::nullopt);
    auto got = get_settings(app);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, without);
    // Deleting what is not there is no failure.
    EXPECT_TRUE(save_settings(app, without).has_value());
}

// A password in clear in the file takes precedence over the store; saving moves it into the store
// and writes the file with an empty password.
TEST_F(SettingsStore, ClearPasswordInTheFileWinsAndMovesIntoTheStore) {
    ASSERT_TRUE(platform::write_password_entry("marie-curie", "stored").has_value());
    write_settings_file(R"({"url":"u","login":"marie-curie","password":"in clear"})");
    auto got = get_settings(app);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->password, "in clear");

    ASSERT_TRUE(save_settings(app, *got).has_value());
    EXPECT_EQ(stored_password(), "in clear");
    EXPECT_NE(testing::Sandbox::read_file(file()).find("\"password\": \"\","), std::string::npos);
    auto again = get_settings(app);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *got);
}

// The file is read with the same tolerance and messages as parse_settings_json, with the stored
// password filled in. A parse fault is prefixed Réglages illisibles, while bytes that are not
// UTF-8 fail as a read, with no place.
TEST_F(SettingsStore, ReadsTheFileTolerantlyAndNamesWhatIsWrong) {
    ASSERT_TRUE(platform::write_password_entry("l", "from store").has_value());
    struct Case {
        const char* name;
        std::string text;
        Result<Settings> expected;
    };
    const Case cases[] = {
        {"array form", R"(["u","l"])", Settings{"u", "l", "from store", "", "", ""}},
        {"extra keys", R"({"x":[{}],"url":"u"})", Settings{"u", "", "from store", "", "", ""}},
        {"empty file", "",
         fail("Réglages illisibles : EOF while parsing a value at line 1 column 0")},
        {"duplicate key", "{\"url\":\"a\",\n\"url\":\"b\"}",
         fail("Réglages illisibles : duplicate field `url` at line 2 column 5")},
        {"not UTF-8", "{\"url\":\"caf\xE9\"}",
         fail("Lecture des réglages impossible : stream did not contain valid UTF-8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings_file(c.text);
        EXPECT_EQ(get_settings(app), c.expected);
    }
}

// A directory at the file's path fails both reading and writing with the OS error, and neither
// call removes or replaces it.
TEST_F(SettingsStore, FolderNamedSettingsJson) {
    fs::create_directories(file());
    EXPECT_EQ(
        get_settings(app),
        Result<Settings>(fail("Lecture des réglages impossible : Is a directory (os error 21)")));
    EXPECT_EQ(
        save_settings(app, sample),
        Result<void>(fail("Écriture des réglages impossible : Is a directory (os error 21)")));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

// Only a regular file, or a link to one, is read, and its size is bounded: a FIFO and a link to an
// endless device fail with Invalid argument, and an oversized file fails with File too large.
TEST_F(SettingsStore, OnlyARegularFileIsReadAndNotWithoutEnd) {
    fs::create_directories(sandbox.config_dir());
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string cause;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
         "Invalid argument (os error 22)"},
        {"link to an endless device", [&] { fs::create_symlink("/dev/zero", file()); },
         "Invalid argument (os error 22)"},
        {"larger than any settings file",
         [&] {
             sandbox.write_file(file(), "");
             // 16 MiB plus one byte.
             fs::resize_file(file(), 16 * 1024 * 1024 + 1);
         },
         "File too large (os error 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        c.make();
        // Reading runs on its own thread, so a read that blocks, as opening a FIFO without a
        // writer would, fails the test after 20 seconds instead of hanging it.
        auto reading = std::async(std::launch::async, [this] { return get_settings(app); });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "get_settings is still reading";
            // Lets a read that waits for a writer of the FIFO end.
            ::close(::open(file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        // get() waits for the read to end; the expected message is the read prefix followed by the
        // OS cause.
        EXPECT_EQ(reading.get(),
                  Result<Settings>(fail("Lecture des réglages impossible : " + c.cause)));
    }

    fs::remove(file());
    // A link to a regular file elsewhere is followed and read normally.
    auto elsewhere = sandbox.write_file("dotfiles/settings.json", R"({"url":"linked"})");
    fs::create_symlink(elsewhere, file());
    EXPECT_EQ(get_settings(app), Result<Settings>(Settings{"linked", "", "", "", "", ""}));
}

TEST_F(SettingsStore, ConfigurationFolderErrors) {
    // Neither root is absolute: the folder cannot be resolved.
    ::setenv("HOME", "relative", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(get_settings(app),
              Result<Settings>(fail("Répertoire de configuration introuvable : unknown path")));
    EXPECT_EQ(save_settings(app, sample),
              Result<void>(fail("Répertoire de configuration introuvable : unknown path")));

    // A file stands where the configuration root should be.
    auto blocker = sandbox.write_file("blocker", "");
    ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    // The configuration folder is created under XDG_CONFIG_HOME; with a regular file there,
    // creation fails with Not a directory, and both calls report the full path.
    const std::string cannot_create = "Impossible de créer " +
                                      (blocker / "com.marrowick.lumidrop").string() +
                                      " : Not a directory (os error 20)";
    EXPECT_EQ(get_settings(app), Result<Settings>(fail(cannot_create)));
    EXPECT_EQ(save_settings(app, sample), Result<void>(fail(cannot_create)));
}

// A save that fails partway leaves the previous file byte for byte, with no temporary file beside
// it.
TEST_F(SettingsStore, FailedWriteKeepsThePreviousFileWhole) {
    ASSERT_TRUE(save_settings(app, sample).has_value());
    Settings longer = sample;
    longer.url = std::string(200, 'u');
    {
        // The limit holds only inside this block, so the checks after it run unrestricted.
        testing::FileSizeLimit limit(16);
        EXPECT_EQ(
            save_settings(app, longer),
            Result<void>(fail("Écriture des réglages impossible : File too large (os error 27)")));
    }
    EXPECT_EQ(testing::Sandbox::read_file(file()), sample_file);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

// Permission bits only; mask drops the file-type bits.
fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Saving keeps a mode of owner read and write instead of resetting it. A read-only file is not
// replaced even though the folder is writable, so its mode and content stay as they were.
TEST_F(SettingsStore, TheFileKeepsItsModeAndAProtectedFileStaysAsItIs) {
    ASSERT_TRUE(save_settings(app, sample).has_value());
    Settings changed = sample;
    changed.url = "https://elsewhere.example";

    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(save_settings(app, changed).has_value());
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(get_settings(app), Result<Settings>(changed));

    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(file(), read_only);
    {
        testing::FilePermissionsBind bind;
        ASSERT_TRUE(bind.active());
        EXPECT_EQ(save_settings(app, sample),
                  Result<void>(
                      fail("Écriture des réglages impossible : Permission denied (os error 13)")));
    }
    EXPECT_EQ(mode_of(file()), read_only);
    EXPECT_EQ(get_settings(app), Result<Settings>(changed));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

// With the folder read-only an existing file is overwritten in place.
TEST_F(SettingsStore, ReadOnlyFolderIsWrittenInPlace) {
    ASSERT_TRUE(save_settings(app, sample).has_value());
    fs::permissions(sandbox.config_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    Settings changed = sample;
    changed.url = "https://elsewhere.example";
    testing::FilePermissionsBind bind;
    ASSERT_TRUE(bind.active());
    EXPECT_TRUE(save_settings(app, changed).has_value());
    EXPECT_EQ(get_settings(app), Result<Settings>(changed));

    // Without a file to write in place, the folder has the last word.
    fs::permissions(sandbox.config_dir(), fs::perms::owner_all);
    fs::remove(file());
    fs::permissions(sandbox.config_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(
        save_settings(app, sample),
        Result<void>(fail("Écriture des réglages impossible : Permission denied (os error 13)")));
    EXPECT_FALSE(fs::exists(file()));
}

// A successful save deletes files named .settings.json.<id>.tmp that no process holds locked. It
// leaves the locked one, and files whose names only resemble that pattern, untouched.
TEST_F(SettingsStore, SuccessfulSaveRemovesWhatKilledSavesLeft) {
    const std::string killed_saves[] = {".settings.json.4242-3.tmp",
                                        ".settings.json.00c0ffee00c0ffee.tmp"};
    const std::string running_save = ".settings.json.0123456789abcdef.tmp";
    const std::vector<std::string> not_ours = {".app.log.1-0.tmp", ".settings.json.tmp",
                                               "settings.json.1-0.tmp"};
    fs::create_directories(sandbox.config_dir());
    for (const auto& name : killed_saves)
        sandbox.write_file(sandbox.config_dir() / name, "{\"url\":\"half");
    for (const auto& name : not_ours)
        sandbox.write_file(sandbox.config_dir() / name, "");
    // A save running in another process holds its file locked; a lock is
    // held per open file, so one taken here stands for it.
    auto running = sandbox.write_file(sandbox.config_dir() / running_save, "");
    const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(save_settings(app, sample).has_value());
    ::close(held);
    auto expected = not_ours;
    expected.push_back(running_save);
    expected.push_back("settings.json");
    auto entries = folder_entries();
    // Directory order is unspecified, so both lists are sorted before comparing.
    std::sort(expected.begin(), expected.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
}

// Saving through a symbolic link writes the link's target and leaves the link in place.
TEST_F(SettingsStore, SaveThroughALinkReplacesItsTarget) {
    auto elsewhere = sandbox.write_file("dotfiles/settings.json", "{}");
    fs::create_directories(sandbox.config_dir());
    fs::create_symlink(elsewhere, file());
    ASSERT_TRUE(save_settings(app, sample).has_value());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(testing::Sandbox::read_file(elsewhere), sample_file);
}

} // namespace
} // namespace lumidrop
