/*
 * Runs a GCR system prompter on its own thread, main context and session-bus connection, and
 * registers a GObject type that implements GcrPrompt without showing anything. The constructor
 * publishes its State through the global script pointer, starts the thread, and waits up to 30 s
 * for it to report whether it owns prompter_bus_name. Prompts read that pointer to answer a
 * password request with the stored password after the delay, and each confirmation with continue
 * at once. The destructor quits the loop inside its context, joins the thread, and only then
 * clears the pointer and frees State.
 */
#include "support/scripted_prompter.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

namespace lumidrop::testing {

// Shared by the constructing thread, the prompter thread and its prompts. mutex guards started and
// owned, and changed signals them. asked is atomic so that passwords_asked can read it from any
// thread.
struct ScriptedPrompter::State {
    std::string password;
    std::chrono::milliseconds delay;
    std::atomic<int> asked{0};

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool owned = false;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
};

namespace {

// The prompts that the system prompter makes know only their type, so the
// script they follow is the one of the prompter alive now.
std::atomic<ScriptedPrompter::State*> script{nullptr};

// ---- the prompt object: GcrPrompt's properties are kept, never shown ----

// GObject property ids start at 1.
constexpr guint first_property = 1;
// The order fixes the ids: property_names[i] gets id first_property + i, and its value sits in
// values[i]. So "title" is id 1 in slot 0.
constexpr const char* property_names[] = {
    "title",         "message",           "description",  "warning",
    "password-new",  "password-strength", "choice-label", "choice-chosen",
    "caller-window", "continue-label",    "cancel-label",
};
// For example, 11 names give ids 1 to 11 and slots 0 to 10.
constexpr guint property_count = sizeof property_names / sizeof property_names[0];

// parent must come first so that GObject casts to and from this struct hold.
struct ScriptedPrompt {
    GObject parent;
    GValue values[property_count];
};
struct ScriptedPromptClass {
    GObjectClass parent_class;
};

GType scripted_prompt_get_type();

ScriptedPrompt* as_prompt(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, scripted_prompt_get_type(), ScriptedPrompt);
}

// Every slot starts unset, so get_property returns the spec's default until a value is set.
void prompt_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<ScriptedPrompt*>(instance);
    for (auto& value : self->values)
        value = G_VALUE_INIT;
}

// Frees each value that was set, then chains to the parent class so the GObject part is finalized
// too.
void prompt_finalize(GObject* object) {
    for (auto& value : as_prompt(object)->values)
        if (G_IS_VALUE(&value))
            g_value_unset(&value);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void prompt_set_property(GObject* object, guint id, const GValue* value, GParamSpec* property) {
    // Any earlier value is freed first. The new one takes its type from the property spec, and
    // every set notifies, even one with an unchanged value.
    GValue& kept = as_prompt(object)->values[id - first_property];
    if (G_IS_VALUE(&kept))
        g_value_unset(&kept);
    g_value_init(&kept, property->value_type);
    g_value_copy(value, &kept);
    g_object_notify(object, property->name);
}

void prompt_get_property(GObject* object, guint id, GValue* value, GParamSpec* property) {
    const GValue& kept = as_prompt(object)->values[id - first_property];
    if (G_IS_VALUE(&kept))
        g_value_copy(&kept, value);
    else
        g_param_value_set_default(property, value);
}

// The properties are overridden, not installed, because the GcrPrompt interface already declares
// them.
void prompt_class_init(gpointer klass, gpointer) {
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->finalize = prompt_finalize;
    object_class->set_property = prompt_set_property;
    object_class->get_property = prompt_get_property;
    for (guint i = 0; i < property_count; ++i)
        g_object_class_override_property(object_class, first_property + i, property_names[i]);
}

// Runs once on the prompter thread when the timer fires. It completes the task, drops the
// reference that g_task_new took, and removes the one-shot source.
gboolean answer_password(gpointer data) {
    auto* task = static_cast<GTask*>(data);
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
    return G_SOURCE_REMOVE;
}

// Counts the prompt, then defers the answer by state->delay on the thread-default context, which
// run_prompter pushed as state->context. With 500 ms, the reply comes half a second later while
// the loop keeps serving the bus.
void password_async(GcrPrompt* prompt, GCancellable* cancellable, GAsyncReadyCallback callback,
                    gpointer user_data) {
    GTask* task = g_task_new(prompt, cancellable, callback, user_data);
    auto* state = script.load();
    ++state->asked;
    GSource* timer = g_timeout_source_new(static_cast<guint>(state->delay.count()));
    g_source_set_callback(timer, answer_password, task, nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
}

// Returns a pointer into the State's password string, so it stays valid only while that prompter
// lives.
const gchar* password_finish(GcrPrompt*, GAsyncResult* result, GError** error) {
    if (!g_task_propagate_boolean(G_TASK(result), error))
        return nullptr;
    return script.load()->password.c_str();
}

// Unlike password prompts, a confirmation is answered at once with continue, and there is no
// delay.
void confirm_async(GcrPrompt* prompt, GCancellable* cancellable, GAsyncReadyCallback callback,
                   gpointer user_data) {
    GTask* task = g_task_new(prompt, cancellable, callback, user_data);
    g_task_return_int(task, GCR_PROMPT_REPLY_CONTINUE);
    g_object_unref(task);
}

GcrPromptReply confirm_finish(GcrPrompt*, GAsyncResult* result, GError** error) {
    return static_cast<GcrPromptReply>(g_task_propagate_int(G_TASK(result), error));
}

void prompt_close(GcrPrompt*) {}

void prompt_iface_init(gpointer iface, gpointer) {
    auto* prompt = static_cast<GcrPromptIface*>(iface);
    prompt->prompt_password_async = password_async;
    prompt->prompt_password_finish = password_finish;
    prompt->prompt_confirm_async = confirm_async;
    prompt->prompt_confirm_finish = confirm_finish;
    prompt->prompt_close = prompt_close;
}

// Registered once, through the static's initialiser, with GcrPrompt added. gcr_system_prompter_new
// gets this type, so every prompt it makes is one of these.
GType scripted_prompt_get_type() {
    static const GType type = [] {
        GType t = g_type_register_static_simple(G_TYPE_OBJECT, "LumidropScriptedPrompt",
                                                sizeof(ScriptedPromptClass), prompt_class_init,
                                                sizeof(ScriptedPrompt), prompt_init, GTypeFlags(0));
        const GInterfaceInfo prompt_info = {prompt_iface_init, nullptr, nullptr};
        g_type_add_interface_static(t, GCR_TYPE_PROMPT, &prompt_info);
        return t;
    }();
    return type;
}

// ---- the prompter on its own thread and bus connection ----

void set_owned(ScriptedPrompter::State* state, bool owned) {
    // Each outcome sets started: the name gained, the name lost, or no bus at all. The
    // constructor's wait therefore ends on the first of them.
    std::lock_guard lock(state->mutex);
    state->owned = owned;
    state->started = true;
    state->changed.notify_all();
}

void run_prompter(ScriptedPrompter::State* state) {
    GError* error = nullptr;
    // A connection of its own, not the shared session connection. Any error only ends in a null
    // connection.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    g_free(address);
    if (error != nullptr)
        g_error_free(error);
    // With no address or no connection, the thread reports "not owned" so the constructor stops
    // waiting, and ready() stays false.
    if (connection == nullptr) {
        set_owned(state, false);
        return;
    }

    // Pushed before the prompter and the name owner are made, so their sources and callbacks land
    // on state->context, which state->loop turns.
    g_main_context_push_thread_default(state->context);
    GcrSystemPrompter* prompter =
        gcr_system_prompter_new(GCR_SYSTEM_PROMPTER_SINGLE, scripted_prompt_get_type());
    gcr_system_prompter_register(prompter, connection);
    guint owner = g_bus_own_name_on_connection(
        connection, prompter_bus_name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
            set_owned(static_cast<ScriptedPrompter::State*>(data), true);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            set_owned(static_cast<ScriptedPrompter::State*>(data), false);
        },
        state, nullptr);
    // Runs until the destructor asks it to quit. Teardown then undoes setup in reverse order.
    g_main_loop_run(state->loop);

    g_bus_unown_name(owner);
    gcr_system_prompter_unregister(prompter, FALSE);
    g_object_unref(prompter);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    // What the closing left to do runs here, not in a context nobody turns.
    while (g_main_context_iteration(state->context, FALSE)) {
    }
    g_main_context_pop_thread_default(state->context);
}

} // namespace

// script is stored before the thread starts, so any prompt finds this State. If 30 s pass without
// a report, the constructor returns anyway and ready() reads false.
ScriptedPrompter::ScriptedPrompter(std::string password, std::chrono::milliseconds delay)
    : state_(new State{}) {
    state_->password = std::move(password);
    state_->delay = delay;
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    script.store(state_);
    thread_ = std::thread(run_prompter, state_);
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->started; });
}

ScriptedPrompter::~ScriptedPrompter() {
    // The quit runs inside the prompter's context, so it happens on that thread between
    // dispatches.
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    thread_.join();
    // Cleared only after join, when no prompt on the thread can still read it.
    script.store(nullptr);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    delete state_;
}

bool ScriptedPrompter::ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->owned;
}

int ScriptedPrompter::passwords_asked() const {
    return state_->asked.load();
}

} // namespace lumidrop::testing
