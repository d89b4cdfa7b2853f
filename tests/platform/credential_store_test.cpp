#include "platform/credential_store.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "core/app_handle.hpp"
#include "core/settings_store.hpp"
#include "support/sandbox.hpp"

// These tests run inside tests/support/with-secret-service.sh: a private
// Secret Service with an unlocked default keyring. CTest gives each test a
// service of its own; the locking test leaves its keyring locked.

namespace lumidrop::platform {
namespace {

// The same schema as the store's, to look at the keyring from outside.
const SecretSchema* schema() {
    static const SecretSchema s = {"com.marrowick.lumidrop.Password",
                                   SECRET_SCHEMA_NONE,
                                   {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// The user names of every item under our target.
std::vector<std::string> stored_users() {
    GError* error = nullptr;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error,
                                               "target", password_target, nullptr);
    EXPECT_EQ(error, nullptr) << error->message;
    std::vector<std::string> users;
    for (GList* node = items; node != nullptr; node = node->next) {
        GHashTable* attributes =
            secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(node->data));
        users.emplace_back(static_cast<const char*>(g_hash_table_lookup(attributes, "user")));
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return users;
}

class CredentialStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(delete_password_entry().has_value()); }
};

TEST_F(CredentialStore, WriteReplaceAndDelete) {
    auto absent = read_password_entry();
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_EQ(*absent, std::nullopt);

    const std::string password("pâss\0wörd 🔑", 16);
    ASSERT_TRUE(write_password_entry("anna", password).has_value());
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>(password));

    ASSERT_TRUE(write_password_entry("anna", "second").has_value());
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>("second"));
    EXPECT_EQ(stored_users(), std::vector<std::string>{"anna"});

    // A new login replaces the entry rather than adding a second one.
    ASSERT_TRUE(write_password_entry("bruno", "third").has_value());
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>("third"));
    EXPECT_EQ(stored_users(), std::vector<std::string>{"bruno"});

    ASSERT_TRUE(delete_password_entry().has_value());
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>(std::nullopt));
    EXPECT_TRUE(stored_users().empty());
    EXPECT_TRUE(delete_password_entry().has_value());
}

TEST_F(CredentialStore, SecretThatIsNotUtf8IsAnError) {
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
        secret_value_new("\xFF\xFEpw", 4, "application/octet-stream"), &secret_value_unref);
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "raw",
                                                  value.get(), nullptr, &error, "target",
                                                  password_target, "user", "carla", nullptr))
        << error->message;
    EXPECT_EQ(read_password_entry(),
              Result<std::optional<std::string>>(fail("the stored password is not valid UTF-8")));

    lumidrop::testing::Sandbox sandbox;
    sandbox.write_file(sandbox.config_dir() / "settings.json", R"({"login":"carla"})");
    EXPECT_EQ(get_settings(PlatformAppHandle{}),
              Result<Settings>(fail("Lecture du mot de passe impossible dans le coffre "
                                    "d'identifiants du système : the stored password is not "
                                    "valid UTF-8")));
}

TEST_F(CredentialStore, LockedKeyringFailsWithinSeconds) {
    ASSERT_TRUE(write_password_entry("dora", "pw").has_value());
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    GList* collections = secret_service_get_collections(service);
    GList* locked = nullptr;
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, &locked, &error), 0)
        << error->message;
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    // Each call answers at once with a cause; none takes a locked entry for none.
    struct Case {
        const char* name;
        std::function<Result<void>()> call;
    };
    const Case cases[] = {
        {"read",
         []() -> Result<void> {
             auto read = read_password_entry();
             if (!read)
                 return fail(read.error());
             return {};
         }},
        {"write", [] { return write_password_entry("dora", "new"); }},
        {"delete", [] { return delete_password_entry(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        auto outcome = c.call();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_FALSE(outcome.error().empty());
    }
}

TEST_F(CredentialStore, ServiceThatStopsAnsweringFailsInsteadOfHanging) {
    const char* pid_text = std::getenv("LUMIDROP_TEST_KEYRING_PID");
    ASSERT_NE(pid_text, nullptr) << "run inside with-secret-service.sh";
    const pid_t keyring = static_cast<pid_t>(std::atoi(pid_text));
    ASSERT_TRUE(write_password_entry("emma", "pw").has_value());

    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    auto started = std::chrono::steady_clock::now();
    auto read = read_password_entry();
    auto took = std::chrono::steady_clock::now() - started;
    ::kill(keyring, SIGCONT);

    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(read, Result<std::optional<std::string>>(
                        fail("the Secret Service did not answer within 5 seconds")));
    // The service answers again once it runs again.
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>("pw"));
}

} // namespace
} // namespace lumidrop::platform
