// The test host: the production window built from the same shell library,
// with automation allowed so that WebKitWebDriver can drive it.
//
//   lumidrop_test_host [--answers FILE] [--calls FILE] [--hook-report FILE]
//
// --answers names a JSON table that answers application commands in place of
// the dispatcher: {"name": ANSWER or [ANSWER, ...]}, ANSWER being
// {"result": VALUE} or {"error": "text"}, with an optional "delay_ms" after
// which the answer comes from another thread, or an optional "hold": NAME,
// which holds the answer back until a file NAME appears in the answers
// file's folder (the test's own word that the page may have it now). An
// answer with "args" answers every call whose arguments hold those, and no
// other: the test tells apart the calls of two files in flight. The other
// answers of a list are taken in order, the last repeating. Calls that no
// answer fits go to the real dispatcher. --calls appends one JSON line
// {"name", "args"} per command.
// --hook-report writes, when the start-up hook runs, one line per top-level
// window: its title and whether it is shown.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/embedded.hpp"
#include "core/records.hpp"
#include "shell/context_thread.hpp"
#include "shell/shell.hpp"

namespace {

struct ScriptedAnswers {
    std::map<std::string, std::vector<nlohmann::json>> answers;
    std::map<std::string, std::size_t> taken;

    std::optional<nlohmann::json> next(const std::string& name, const nlohmann::json& args) {
        auto found = answers.find(name);
        if (found == answers.end())
            return std::nullopt;
        std::vector<const nlohmann::json*> in_order;
        for (const nlohmann::json& answer : found->second) {
            if (!answer.contains("args"))
                in_order.push_back(&answer);
            else if (holds(args, answer["args"]))
                return answer;
        }
        if (in_order.empty())
            return std::nullopt;
        std::size_t& index = taken[name];
        const nlohmann::json& answer = *in_order[std::min(index, in_order.size() - 1)];
        ++index;
        return answer;
    }

    // Whether `value` has every member of `pattern`, at any depth.
    static bool holds(const nlohmann::json& value, const nlohmann::json& pattern) {
        if (!pattern.is_object())
            return value == pattern;
        if (!value.is_object())
            return false;
        for (const auto& [key, member] : pattern.items()) {
            auto found = value.find(key);
            if (found == value.end() || !holds(*found, member))
                return false;
        }
        return true;
    }
};

nlohmann::json read_json(const std::string& path) {
    std::ifstream in(path);
    auto value = nlohmann::json::parse(in, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        std::fprintf(stderr, "lumidrop_test_host: %s is not a JSON object\n", path.c_str());
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::string answers_path;
    std::string calls_path;
    std::string hook_report_path;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--answers")
            answers_path = argv[++i];
        else if (arg == "--calls")
            calls_path = argv[++i];
        else if (arg == "--hook-report")
            hook_report_path = argv[++i];
    }

    auto scripted = std::make_shared<ScriptedAnswers>();
    nlohmann::json table =
        answers_path.empty() ? nlohmann::json::object() : read_json(answers_path);
    for (auto& [name, value] : table.items())
        scripted->answers[name] = value.is_array() ? value.get<std::vector<nlohmann::json>>()
                                                   : std::vector<nlohmann::json>{value};
    auto calls_mutex = std::make_shared<std::mutex>();

    lumidrop::shell::CommandHandler handler = [=](std::shared_ptr<const lumidrop::AppHandle> app,
                                                  lumidrop::CommandCall call) -> bool {
        if (!calls_path.empty()) {
            std::lock_guard lock(*calls_mutex);
            std::ofstream out(calls_path, std::ios::app);
            out << lumidrop::compact_json(
                       nlohmann::json{{"name", call.name}, {"args", call.args.value_or(nullptr)}})
                << '\n';
        }
        if (auto answer = scripted->next(call.name, call.args.value_or(nullptr))) {
            lumidrop::Answer result =
                answer->contains("error")
                    ? lumidrop::Answer(lumidrop::fail((*answer)["error"].get<std::string>()))
                    : lumidrop::Answer(
                          lumidrop::compact_json(answer->value("result", nlohmann::json())));
            int delay = answer->value("delay_ms", 0);
            if (answer->contains("hold")) {
                std::filesystem::path release = std::filesystem::path(answers_path).parent_path() /
                                                (*answer)["hold"].get<std::string>();
                std::thread([respond = std::move(call.respond), result, release] {
                    while (!std::filesystem::exists(release))
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    respond(result);
                }).detach();
            } else if (delay > 0) {
                std::thread([respond = std::move(call.respond), result, delay] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    respond(result);
                }).detach();
            } else {
                call.respond(result);
            }
            return true;
        }
        return lumidrop::dispatch_command(std::move(app), std::move(call));
    };

    lumidrop::shell::StartupHook on_start = [=](const lumidrop::AppHandle& app) {
        if (!hook_report_path.empty()) {
            std::ofstream out(hook_report_path);
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next) {
                const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
                out << (title != nullptr ? title : "") << ' '
                    << (gtk_widget_get_visible(GTK_WIDGET(item->data)) ? "shown" : "hidden")
                    << '\n';
            }
            g_list_free(windows);
        }
        lumidrop::open_app_log(app);
    };

    auto context = lumidrop::shell::build_context_on_thread(lumidrop::embedded_asset_table());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 101;
    }
    lumidrop::shell::ShellOptions options;
    options.automation = true;
    options.allow_foreign_pages = true;
    auto started =
        lumidrop::shell::run_shell(std::move(*context), on_start, handler,
                                   std::make_shared<lumidrop::PlatformAppHandle>(), options);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 101;
    }
    // As the program ends: a command may still be running on a worker.
    lumidrop::end_process(0);
}
