/*
 * Routes page commands by name to their handlers and makes sure each call gets one answer.
 * dispatch_command scans a fixed table of names. The local commands (opening a URL, inspecting or
 * previewing a file, reading or saving settings) answer on the delivering thread through
 * answer_now. The three network commands move the call into a pool task through answer_later and
 * answer from the worker thread. In both paths answer_now turns a thrown std::exception into a
 * failure answer.
 */
#include "app/dispatcher.hpp"

#include <exception>
#include <string_view>

#include "app/command_support.hpp"
#include "app/runtime.hpp"
#include "app/server_commands.hpp"
#include "core/file_checks.hpp"
#include "core/open_url.hpp"
#include "core/settings_store.hpp"

namespace lumidrop {
namespace {

using AppPtr = std::shared_ptr<const AppHandle>;

// Runs a command's body on the delivering thread and sends its one answer.
// Nothing thrown may reach the shell's C callback, and the page must not wait
// forever for an answer that will never come.
template <class Body> void answer_now(CommandCall& call, Body body) {
    // The immediately invoked lambda keeps the try/catch around the body only; the answer is sent
    // afterwards, once.
    Answer answer = [&]() -> Answer {
        try {
            return body();
        } catch (const std::exception& error) {
            return fail(error.what());
        }
    }();
    call.respond(std::move(answer));
}

void open_url_command(const AppPtr&, CommandCall& call) {
    answer_now(call, [&]() -> Answer {
        // A missing key or a non-string value returns the argument error worded by
        // string_argument.
        auto url = string_argument(call, "url");
        if (!url)
            return fail(std::move(url.error()));
        auto opened = open_url(*url);
        if (!opened)
            return fail(std::move(opened.error()));
        return null_answer();
    });
}

void inspect_file_command(const AppPtr&, CommandCall& call) {
    answer_now(call, [&]() -> Answer {
        auto path = string_argument(call, "path");
        if (!path)
            return fail(std::move(path.error()));
        return record_answer(inspect_file(*path));
    });
}

void preview_file_command(const AppPtr&, CommandCall& call) {
    answer_now(call, [&]() -> Answer {
        auto path = string_argument(call, "path");
        if (!path)
            return fail(std::move(path.error()));
        auto preview = preview_file(*path);
        if (!preview)
            return fail(std::move(preview.error()));
        // An empty optional means the file has no preview and answers null; otherwise the text
        // becomes a JSON string.
        return *preview ? text_answer(**preview) : null_answer();
    });
}

void get_settings_command(const AppPtr& app, CommandCall& call) {
    // Reads the stored settings through the app handle, not values sent by the page.
    answer_now(call, [&]() -> Answer { return record_answer(get_settings(*app)); });
}

void save_settings_command(const AppPtr& app, CommandCall& call) {
    answer_now(call, [&]() -> Answer {
        auto settings = settings_argument(call);
        if (!settings)
            return fail(std::move(settings.error()));
        auto saved = save_settings(*app, *settings);
        if (!saved)
            return fail(std::move(saved.error()));
        return null_answer();
    });
}

// The network commands: the call moves into a task on the runtime, which takes
// the arguments, runs the body and answers from its worker thread. Nothing
// keeps the task: the dispatcher returns at once.
template <class Body> void answer_later(const AppPtr& app, CommandCall& call, Body body) {
    // The shared_ptr is copied into the task, keeping the AppHandle alive until the worker
    // finishes. The call is moved in, leaving the dispatcher's copy empty. `mutable` is needed
    // because answer_now takes the call by non-const reference.
    spawn_task([app, call = std::move(call), body]() mutable {
        answer_now(call, [&]() -> Answer { return body(*app, call); });
    });
}

void test_connection_command(const AppPtr& app, CommandCall& call) {
    // The settings come from the call's arguments, so untested page values can be tried without
    // saving.
    answer_later(app, call, [](const AppHandle&, const CommandCall& task_call) -> Answer {
        auto settings = settings_argument(task_call);
        if (!settings)
            return fail(std::move(settings.error()));
        return record_answer(test_connection(*settings));
    });
}

void fetch_types_command(const AppPtr& app, CommandCall& call) {
    answer_later(app, call, [](const AppHandle&, const CommandCall& task_call) -> Answer {
        auto settings = settings_argument(task_call);
        if (!settings)
            return fail(std::move(settings.error()));
        return record_answer(fetch_types(*settings));
    });
}

void upload_file_command(const AppPtr& app, CommandCall& call) {
    // Both arguments are read inside the task; an invalid one answers from the worker thread, not
    // at dispatch.
    answer_later(app, call, [](const AppHandle& handle, const CommandCall& task_call) -> Answer {
        auto path = string_argument(task_call, "path");
        if (!path)
            return fail(std::move(path.error()));
        auto idno = string_argument(task_call, "idno");
        if (!idno)
            return fail(std::move(idno.error()));
        return record_answer(upload_file(handle, *path, *idno));
    });
}

// A table entry: the exact command name and the handler that takes the call.
struct Command {
    std::string_view name;
    void (*run)(const AppPtr&, CommandCall&);
};

// Names match byte for byte.
constexpr Command commands[] = {
    {"open_url", open_url_command},           {"inspect_file", inspect_file_command},
    {"preview_file", preview_file_command},   {"get_settings", get_settings_command},
    {"save_settings", save_settings_command}, {"test_connection", test_connection_command},
    {"fetch_types", fetch_types_command},     {"upload_file", upload_file_command},
};

} // namespace

// Linear scan, first match wins. A match returns true even when its answer comes later, e.g.
// "upload_file". An unknown name leaves call.respond unused and returns false.
bool dispatch_command(std::shared_ptr<const AppHandle> app, CommandCall call) {
    for (const auto& command : commands) {
        if (command.name == call.name) {
            command.run(app, call);
            return true;
        }
    }
    return false;
}

} // namespace lumidrop
