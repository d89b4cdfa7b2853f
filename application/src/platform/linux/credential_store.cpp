#include "platform/credential_store.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <utility>

#include <libsecret/secret.h>

namespace lumidrop::platform {

// The password lives in the Secret Service as one item found by its target
// name. The login is kept beside it as a user-name attribute for whoever looks
// at the keyring; the program never reads it back as data.
//
// libsecret's blocking calls can wait forever (for a prompt to create or
// unlock a keyring, or for a bus that does not answer), so every call here is
// its asynchronous form, run on a private main context with a deadline and a
// cancellable. Any thread may call these functions, also the GTK main thread:
// the private context keeps them from dispatching anything of the caller's.

namespace {

constexpr auto call_deadline = std::chrono::seconds(5);
// After cancelling, how long to wait for libsecret to hand the call back.
constexpr auto cancel_grace = std::chrono::milliseconds(1000);

const SecretSchema* password_schema() {
    static const SecretSchema schema = {
        "com.marrowick.lumidrop.Password",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ResultPtr = std::unique_ptr<GAsyncResult, GObjectUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;
using ListPtr = std::unique_ptr<GList, ListFree>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// What the completion callback fills in. The callback owns one reference, so a
// call that is given up on can still complete later without touching freed memory.
struct Completion {
    bool done = false;
    ResultPtr result;
};

void on_complete(GObject*, GAsyncResult* result, gpointer data) noexcept {
    auto* holder = static_cast<std::shared_ptr<Completion>*>(data);
    (*holder)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    (*holder)->done = true;
    delete holder;
}

gboolean on_timeout(gpointer data) noexcept {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// One bounded session with the Secret Service: its own main context, made
// the thread's default while it lives, one cancellable and one deadline for
// all the calls of one operation.
class BoundedCalls {
public:
    BoundedCalls()
        : context_(g_main_context_new()), cancellable_(g_cancellable_new()),
          deadline_(std::chrono::steady_clock::now() + call_deadline) {
        g_main_context_push_thread_default(context_.get());
    }
    ~BoundedCalls() {
        g_main_context_pop_thread_default(context_.get());
        // Finishing touches of calls already done, so nothing waits for a context
        // that nobody iterates any more; bounded, should a source stay ready.
        for (int i = 0; i < 100 && g_main_context_iteration(context_.get(), FALSE); ++i) {
        }
    }
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;

    // Starts one asynchronous call with (cancellable, callback, user data) and
    // waits for its result; nullptr when the deadline passed.
    template <class Start> ResultPtr run(Start&& start) {
        auto completion = std::make_shared<Completion>();
        start(cancellable_.get(), &on_complete, new std::shared_ptr<Completion>(completion));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() > 0 && wait(*completion, left))
            return std::move(completion->result);
        g_cancellable_cancel(cancellable_.get());
        wait(*completion, cancel_grace);
        return nullptr;
    }

private:
    bool wait(const Completion& completion, std::chrono::milliseconds limit) {
        bool expired = false;
        SourcePtr timer(g_timeout_source_new(static_cast<guint>(limit.count())));
        g_source_set_callback(timer.get(), &on_timeout, &expired, nullptr);
        g_source_attach(timer.get(), context_.get());
        while (!completion.done && !expired)
            g_main_context_iteration(context_.get(), TRUE);
        return completion.done;
    }

    ContextPtr context_;
    CancellablePtr cancellable_;
    std::chrono::steady_clock::time_point deadline_;
};

const char* no_answer = "the Secret Service did not answer within 5 seconds";

std::unexpected<std::string> failure(const ErrorPtr& error) {
    return fail(error && error->message ? error->message : "unknown Secret Service error");
}

// GLib's validator stops at a NUL byte, which a password may hold.
bool valid_utf8(const char* bytes, gsize length) {
    gsize start = 0;
    for (gsize i = 0; i <= length; ++i) {
        if (i == length || bytes[i] == '\0') {
            if (!g_utf8_validate_len(bytes + start, i - start, nullptr))
                return false;
            start = i + 1;
        }
    }
    return true;
}

// Removes the items of `user`; the caller's deadline holds.
Result<void> clear_user(BoundedCalls& calls, const char* user) {
    auto result = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        if (user != nullptr)
            secret_password_clear(password_schema(), c, cb, data, "target", password_target, "user",
                                  user, nullptr);
        else
            secret_password_clear(password_schema(), c, cb, data, "target", password_target,
                                  nullptr);
    });
    if (!result)
        return fail(no_answer);
    GError* raw = nullptr;
    secret_password_clear_finish(result.get(), &raw);
    ErrorPtr error(raw);
    if (error)
        return failure(error);
    return {};
}

// The items under our target that a search sees, locked ones included.
Result<ListPtr> all_items(BoundedCalls& calls) {
    auto found = calls.run([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_search(password_schema(), SECRET_SEARCH_ALL, c, cb, data, "target",
                               password_target, nullptr);
    });
    if (!found)
        return fail(no_answer);
    GError* raw = nullptr;
    ListPtr items(secret_password_search_finish(found.get(), &raw));
    ErrorPtr error(raw);
    if (error)
        return failure(error);
    return items;
}

// Lookups and clears pass over locked items without a word; an entry that is
// there but locked must not pass for no entry.
Result<void> fail_if_locked_entry_remains(BoundedCalls& calls) {
    auto items = all_items(calls);
    if (!items)
        return std::unexpected(items.error());
    if (*items)
        return fail("the keyring that holds the password is locked");
    return {};
}

} // namespace

Result<std::optional<std::string>> read_password_entry() {
    BoundedCalls calls;
    auto result = calls.run([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookup(password_schema(), c, cb, data, "target", password_target, nullptr);
    });
    if (!result)
        return fail(no_answer);
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_finish(result.get(), &raw));
    ErrorPtr error(raw);
    if (error)
        return failure(error);
    if (!value) {
        if (auto unlocked = fail_if_locked_entry_remains(calls); !unlocked)
            return std::unexpected(unlocked.error());
        return std::optional<std::string>{};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!valid_utf8(bytes, length))
        return fail("the stored password is not valid UTF-8");
    return std::optional<std::string>(std::string(bytes, length));
}

Result<void> write_password_entry(std::string_view login, std::string_view password) {
    BoundedCalls calls;
    const std::string user(login);
    ValuePtr value(
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    auto stored = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_store_binary(password_schema(), SECRET_COLLECTION_DEFAULT, password_target,
                                     value.get(), c, cb, data, "target", password_target, "user",
                                     user.c_str(), nullptr);
    });
    if (!stored)
        return fail(no_answer);
    GError* raw = nullptr;
    secret_password_store_finish(stored.get(), &raw);
    ErrorPtr error(raw);
    if (error)
        return failure(error);

    // The store replaces only an item with the very same attributes, so one
    // saved under an earlier login is still there: remove it, or a later read
    // could find it instead of this one.
    auto items = all_items(calls);
    if (!items)
        return std::unexpected(items.error());
    std::set<std::string> other_users;
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretRetrievable*>(node->data);
        const HashTablePtr attributes(secret_retrievable_get_attributes(item));
        auto* other = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "user"));
        if (other != nullptr && user != other)
            other_users.insert(other);
    }
    for (const auto& other : other_users)
        if (auto cleared = clear_user(calls, other.c_str()); !cleared)
            return cleared;
    return {};
}

Result<void> delete_password_entry() {
    BoundedCalls calls;
    if (auto cleared = clear_user(calls, nullptr); !cleared)
        return cleared;
    return fail_if_locked_entry_remains(calls);
}

} // namespace lumidrop::platform
