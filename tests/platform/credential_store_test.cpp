#include "platform/credential_store.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "core/app_handle.hpp"
#include "core/settings_store.hpp"
#include "support/sandbox.hpp"
#include "support/scripted_prompter.hpp"

// These tests run inside tests/support/with-secret-service.sh: a private
// Secret Service with a default keyring unlocked by the password "somepass".
// CTest gives each test a service of its own; the whole executable shares one,
// and every test leaves the keyring unlocked.

namespace lumidrop::platform {
namespace {

// The tests look at the keyring through plain D-Bus calls of the Secret
// Service interface, so that no object of a library of theirs outlives them.
constexpr const char* service_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

GDBusConnection* bus() {
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

VariantPtr call(const std::string& path, const char* interface, const char* method,
                GVariant* arguments, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus(), service_name, path.c_str(), interface,
                                                  method, arguments, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_EQ(error, nullptr) << method << ": " << error->message;
    if (error != nullptr)
        g_error_free(error);
    return VariantPtr(reply);
}

std::string default_collection() {
    auto reply =
        call(service_path, service_interface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

GVariant* collection_list() {
    const std::string path = default_collection();
    const gchar* paths[] = {path.c_str()};
    return g_variant_new("(@ao)", g_variant_new_objv(paths, 1));
}

// The user names of every item under our target, locked ones included.
std::vector<std::string> stored_users() {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "target", password_target);
    auto found = call(service_path, service_interface, "SearchItems",
                      g_variant_new("(a{ss})", &attributes), "(aoao)");
    std::vector<std::string> users;
    for (gsize list = 0; list < 2; ++list) {
        VariantPtr paths(g_variant_get_child_value(found.get(), list));
        for (gsize i = 0; i < g_variant_n_children(paths.get()); ++i) {
            const gchar* item = nullptr;
            g_variant_get_child(paths.get(), i, "&o", &item);
            auto got =
                call(item, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), "(v)");
            VariantPtr boxed(g_variant_get_child_value(got.get(), 0));
            VariantPtr map(g_variant_get_variant(boxed.get()));
            const gchar* user = nullptr;
            if (g_variant_lookup(map.get(), "user", "&s", &user))
                users.emplace_back(user);
        }
    }
    return users;
}

// An item of ours whose secret is `bytes`, as another program could store it.
void store_raw_secret(const std::string& bytes, const char* user) {
    auto session = call(service_path, service_interface, "OpenSession",
                        g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    const gchar* session_path = nullptr;
    g_variant_get(session.get(), "(v&o)", nullptr, &session_path);

    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "com.marrowick.lumidrop.Password");
    g_variant_builder_add(&attributes, "{ss}", "target", password_target);
    g_variant_builder_add(&attributes, "{ss}", "user", user);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string("raw"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1),
        "application/octet-stream");
    call(default_collection(), "org.freedesktop.Secret.Collection", "CreateItem",
         g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE), "(oo)");
}

// As at the start of a session whose keyring is not unlocked with the login.
void lock_default_collection() {
    call(service_path, service_interface, "Lock", collection_list(), "(aoo)");
}

// Unlocks the default keyring the way a user does, through its prompt.
void unlock_default_collection() {
    auto reply = call(service_path, service_interface, "Unlock", collection_list(), "(aoo)");
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(@ao&o)", nullptr, &prompt);
    if (std::string(prompt) == "/")
        return;
    const std::string prompt_path = prompt;

    lumidrop::testing::ScriptedPrompter prompter("somepass", std::chrono::milliseconds(0));
    ASSERT_TRUE(prompter.ready());
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool completed = false;
    guint subscription = g_dbus_connection_signal_subscribe(
        bus(), nullptr, "org.freedesktop.Secret.Prompt", "Completed", prompt_path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer done) { *static_cast<bool*>(done) = true; },
        &completed, nullptr);
    call(prompt_path, "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""), "()");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!completed && std::chrono::steady_clock::now() < give_up)
        if (!g_main_context_iteration(context, FALSE))
            g_usleep(10000);
    g_dbus_connection_signal_unsubscribe(bus(), subscription);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    EXPECT_TRUE(completed);
}

class CredentialStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(delete_password_entry().has_value()); }
    void TearDown() override { unlock_default_collection(); }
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
    store_raw_secret("\xFF\xFEpw", "carla");
    const std::string cause = "Invalid byte sequence in conversion input";
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>(fail(cause)));

    lumidrop::testing::Sandbox sandbox;
    sandbox.write_file(sandbox.config_dir() / "settings.json", R"({"login":"carla"})");
    EXPECT_EQ(get_settings(PlatformAppHandle{}),
              Result<Settings>(fail("Lecture du mot de passe impossible dans le coffre "
                                    "d'identifiants du système : " +
                                    cause)));
}

TEST_F(CredentialStore, LockedKeyringThatNobodyUnlocksFailsAtOnceWithTheServiceCause) {
    ASSERT_TRUE(write_password_entry("dora", "pw").has_value());
    lock_default_collection();

    // No prompter runs, so every prompt fails at once; none takes a locked
    // entry for none.
    struct Case {
        const char* name;
        std::function<Result<void>()> call;
        std::string cause;
    };
    const Case cases[] = {
        {"read",
         []() -> Result<void> {
             auto read = read_password_entry();
             if (!read)
                 return fail(read.error());
             return {};
         },
         "Cannot get secret of a locked object"},
        {"write", [] { return write_password_entry("dora", "new"); },
         "Cannot create an item in a locked collection"},
        {"delete", [] { return delete_password_entry(); }, "Cannot delete a locked item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        auto outcome = c.call();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(outcome, Result<void>(fail(c.cause)));
    }
    EXPECT_EQ(stored_users(), std::vector<std::string>{"dora"});
}

TEST_F(CredentialStore, LockedKeyringWaitsForTheUserToUnlockIt) {
    ASSERT_TRUE(write_password_entry("fanny", "pw").has_value());
    lock_default_collection();
    // A user takes a while to type the keyring's password.
    lumidrop::testing::ScriptedPrompter prompter("somepass", std::chrono::seconds(7));
    ASSERT_TRUE(prompter.ready());
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>("pw"));
    EXPECT_EQ(prompter.passwords_asked(), 1);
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

    // GDBus gives up on a call after 25 seconds, in its own words.
    EXPECT_LT(took, std::chrono::seconds(100));
    EXPECT_EQ(read, Result<std::optional<std::string>>(fail("Timeout was reached")));
    // The service answers again once it runs again.
    EXPECT_EQ(read_password_entry(), Result<std::optional<std::string>>("pw"));
}

} // namespace
} // namespace lumidrop::platform
