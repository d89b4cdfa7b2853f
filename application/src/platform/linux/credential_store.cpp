#include "platform/credential_store.hpp"

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <pthread.h>

#include <libsecret/secret.h>

namespace lumidrop::platform {

// The password lives in the Secret Service as one item found by its target
// name. The login is kept beside it as a user-name attribute for whoever looks
// at the keyring; the program never reads it back as data.
//
// Every libsecret call runs on one thread of ours, "secret-service", whose
// main context turns for the life of the process. libsecret's objects (the
// service proxy it caches, items, prompts) belong to the context they were
// made in and finish work there after a call has handed back its result; a
// context that nobody turns any more would keep that work, and its memory,
// for ever. Any thread may call these functions, the GTK main thread too: it
// only waits for the secret-service thread, and nothing of the caller's
// context is dispatched meanwhile.

namespace {

// An operation may have to wait for the user to answer a prompt to unlock
// the keyring (or to create one), which no D-Bus time limit covers: this bound
// leaves a user the time to type a password. A service that does not answer a
// call at all is ended sooner, by GDBus's own limit on each call.
constexpr auto operation_bound = std::chrono::minutes(2);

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
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ResultPtr = std::unique_ptr<GAsyncResult, GObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ListPtr = std::unique_ptr<GList, ListFree>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using SharedCancellable = std::shared_ptr<GCancellable>;

// The secret-service thread: runs the posted operations one after the other
// and, between them, whatever libsecret left in its context. It is never
// stopped: at exit it may still be waiting on the service.
class SecretThread {
public:
    static SecretThread& instance() {
        static SecretThread* thread = new SecretThread();
        return *thread;
    }

    GMainContext* context() const { return context_; }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        g_main_context_wakeup(context_);
    }

private:
    SecretThread() : context_(g_main_context_new()) {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "secret-service");
        g_main_context_push_thread_default(context_);
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
            }
            if (job)
                job();
            else
                g_main_context_iteration(context_, TRUE);
        }
    }

    GMainContext* context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

struct Completion {
    bool done = false;
    ResultPtr result;
};

void on_complete(GObject*, GAsyncResult* result, gpointer data) noexcept {
    auto* completion = static_cast<Completion*>(data);
    completion->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    completion->done = true;
}

// The calls of one operation, on the secret-service thread. Each waits for
// libsecret to hand back its result, which it always does, cancelled or not.
class Calls {
public:
    Calls(GMainContext* context, GCancellable* cancellable)
        : context_(context), cancellable_(cancellable) {}

    // Starts one asynchronous call with (cancellable, callback, user data).
    template <class Start> ResultPtr run(Start&& start) {
        Completion completion;
        start(cancellable_, &on_complete, &completion);
        while (!completion.done)
            g_main_context_iteration(context_, TRUE);
        return std::move(completion.result);
    }

private:
    GMainContext* context_;
    GCancellable* cancellable_;
};

gboolean cancel_now(gpointer cancellable) noexcept {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

// GLib's words for a D-Bus call that got no answer in time, in the user's
// language.
std::string timed_out() {
    return g_dgettext("glib20", "Timeout was reached");
}

// Runs `operation(Calls&)` on the secret-service thread and waits for it,
// bounded. What the operation needs must be its own: it may outlive the wait.
template <class T, class Operation> Result<T> bounded(Operation operation) {
    SharedCancellable cancellable(g_cancellable_new(), GObjectUnref{});
    auto outcome = std::make_shared<std::promise<Result<T>>>();
    auto answer = outcome->get_future();
    auto& thread = SecretThread::instance();
    thread.post([operation = std::move(operation), cancellable, outcome,
                 context = thread.context()]() mutable {
        try {
            Calls calls(context, cancellable.get());
            outcome->set_value(operation(calls));
        } catch (...) {
            outcome->set_exception(std::current_exception());
        }
    });
    if (answer.wait_for(operation_bound) == std::future_status::ready)
        return answer.get();
    // Cancelled on the secret-service thread, so that libsecret's handlers
    // (a prompt's dismissal) run there too; the operation ends on its own.
    GSource* cancel = g_idle_source_new();
    g_source_set_callback(cancel, &cancel_now, g_object_ref(cancellable.get()), g_object_unref);
    g_source_attach(cancel, thread.context());
    g_source_unref(cancel);
    return fail(timed_out());
}

// What a finishing call reported through its GError: the service's or
// GLib's own words for a failure.
Result<void> reported(GError* raw) {
    ErrorPtr error(raw);
    if (error)
        return fail(error->message != nullptr ? error->message : "");
    return {};
}

// GLib's UTF-8 decoder names what is wrong. It stops at a NUL byte, which a
// password may hold, so each run between NUL bytes is decoded alone.
Result<std::string> password_text(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    gsize start = 0;
    for (gsize i = 0; i <= length; ++i) {
        if (i < length && bytes[i] != '\0')
            continue;
        GError* raw = nullptr;
        g_free(
            g_utf8_to_utf16(bytes + start, static_cast<glong>(i - start), nullptr, nullptr, &raw));
        if (auto decoded = reported(raw); !decoded)
            return std::unexpected(decoded.error());
        start = i + 1;
    }
    return std::string(bytes, length);
}

// The password a found value holds; none when nothing was found.
Result<std::optional<std::string>> password_of(SecretValue* value) {
    if (value == nullptr)
        return std::optional<std::string>();
    auto text = password_text(value);
    if (!text)
        return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Removes the items of `user`, or all of ours when it is null.
Result<void> clear_user(Calls& calls, const char* user) {
    auto result = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        if (user != nullptr)
            secret_password_clear(password_schema(), c, cb, data, "target", password_target, "user",
                                  user, nullptr);
        else
            secret_password_clear(password_schema(), c, cb, data, "target", password_target,
                                  nullptr);
    });
    GError* raw = nullptr;
    secret_password_clear_finish(result.get(), &raw);
    return reported(raw);
}

// The items under our target that a search sees, locked ones included.
Result<ListPtr> all_items(Calls& calls) {
    auto found = calls.run([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_search(password_schema(), SECRET_SEARCH_ALL, c, cb, data, "target",
                               password_target, nullptr);
    });
    GError* raw = nullptr;
    ListPtr items(secret_password_search_finish(found.get(), &raw));
    if (auto searched = reported(raw); !searched)
        return std::unexpected(searched.error());
    return items;
}

// Lookups and clears pass over a locked item without a word (when the prompt
// to unlock it was dismissed or could not be shown); an entry that is there
// but locked must not pass for no entry, so the item itself is asked, and the
// service says why it refuses.
Result<std::optional<std::string>> read_remaining_item(Calls& calls) {
    auto items = all_items(calls);
    if (!items)
        return std::unexpected(items.error());
    if (!*items)
        return std::optional<std::string>();
    auto* item = SECRET_RETRIEVABLE(items->get()->data);
    auto got = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_retrievable_retrieve_secret(item, c, cb, data);
    });
    GError* raw = nullptr;
    ValuePtr value(secret_retrievable_retrieve_secret_finish(item, got.get(), &raw));
    if (auto retrieved = reported(raw); !retrieved)
        return std::unexpected(retrieved.error());
    return password_of(value.get());
}

Result<void> delete_remaining_items(Calls& calls) {
    auto items = all_items(calls);
    if (!items)
        return std::unexpected(items.error());
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        auto deleted = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_item_delete(item, c, cb, data);
        });
        GError* raw = nullptr;
        secret_item_delete_finish(item, deleted.get(), &raw);
        if (auto done = reported(raw); !done)
            return done;
    }
    return {};
}

} // namespace

Result<std::optional<std::string>> read_password_entry() {
    return bounded<std::optional<std::string>>(
        [](Calls& calls) -> Result<std::optional<std::string>> {
            auto result = calls.run([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                secret_password_lookup(password_schema(), c, cb, data, "target", password_target,
                                       nullptr);
            });
            GError* raw = nullptr;
            ValuePtr value(secret_password_lookup_binary_finish(result.get(), &raw));
            if (auto looked_up = reported(raw); !looked_up)
                return std::unexpected(looked_up.error());
            if (!value)
                return read_remaining_item(calls);
            return password_of(value.get());
        });
}

Result<void> write_password_entry(std::string_view login, std::string_view password) {
    return bounded<void>([user = std::string(login),
                          secret = std::string(password)](Calls& calls) -> Result<void> {
        ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        auto stored = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_store_binary(password_schema(), SECRET_COLLECTION_DEFAULT,
                                         password_target, value.get(), c, cb, data, "target",
                                         password_target, "user", user.c_str(), nullptr);
        });
        GError* raw = nullptr;
        secret_password_store_finish(stored.get(), &raw);
        if (auto done = reported(raw); !done)
            return done;

        // The store replaces only an item with the very same attributes, so
        // one saved under an earlier login is still there: remove it, or a
        // later read could find it instead of this one.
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
    });
}

Result<void> delete_password_entry() {
    return bounded<void>([](Calls& calls) -> Result<void> {
        if (auto cleared = clear_user(calls, nullptr); !cleared)
            return cleared;
        return delete_remaining_items(calls);
    });
}

} // namespace lumidrop::platform
