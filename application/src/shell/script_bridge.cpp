#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "core/embedded.hpp"
#include "core/records.hpp"
#include "shell/callback_guard.hpp"
#include "shell/shell_window.hpp"

namespace lumidrop::shell {

std::string valid_utf8(std::string text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return fixed.get();
}

Result<void> Shell::install_bridge() {
    content_.reset(webkit_user_content_manager_new());
    if (context_.configuration.global_script_interface) {
        std::string relay(shell_relay_script());
        UserScriptPtr relay_script(webkit_user_script_new_for_world(
            relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relay_world, nullptr, nullptr));
        webkit_user_content_manager_add_script(content_.get(), relay_script.get());
        for (std::string_view text : context_.global_scripts) {
            std::string source(text);
            UserScriptPtr script(webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
            webkit_user_content_manager_add_script(content_.get(), script.get());
        }
        g_signal_connect(content_.get(), "script-message-received::lumidrop",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer self) {
                             guarded([&] { static_cast<Shell*>(self)->on_script_message(result); });
                         }),
                         this);
        if (!webkit_user_content_manager_register_script_message_handler_in_world(
                content_.get(), message_channel, relay_world))
            return fail("le canal de messages de la page ne peut pas être ouvert");
    }
    return {};
}

namespace {

constexpr const char* unreadable_call =
    "Appel de la page illisible : le nom de la commande manque.";

// Walks a message too deeply nested to be read, building none of its values
// (copying or dropping a value that deep would recurse once per level), and
// keeps the number that its top-level object gives as "id", as reading it
// would: the last "id" counts, and only when it is an integer.
class CallNumberScan {
public:
    using json = nlohmann::json;

    std::optional<std::int64_t> id;

    bool null() { return value(std::nullopt); }
    bool boolean(bool) { return value(std::nullopt); }
    bool number_integer(json::number_integer_t number) { return value(number); }
    bool number_unsigned(json::number_unsigned_t number) {
        return value(static_cast<std::int64_t>(number));
    }
    bool number_float(json::number_float_t, const json::string_t&) { return value(std::nullopt); }
    bool string(json::string_t&) { return value(std::nullopt); }
    bool binary(json::binary_t&) { return value(std::nullopt); }
    bool start_object(std::size_t) {
        value(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        value(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(json::string_t& name) {
        at_id_ = depth_ == 1 && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    bool value(std::optional<std::int64_t> number) {
        if (at_id_)
            id = number;
        at_id_ = false;
        return true;
    }

    std::size_t depth_ = 0;
    bool at_id_ = false;
};

// The call number of a message that is well-formed JSON, however deep.
std::optional<std::int64_t> unread_call_number(const std::string& text) {
    CallNumberScan scan;
    if (!nlohmann::json::sax_parse(text, &scan))
        return std::nullopt;
    return scan.id;
}

} // namespace

void Shell::on_script_message(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    GCharPtr text(jsc_value_to_string(value));
    // A string of the page may hold lone surrogates, which the JSON of the
    // call carries as escapes and the parser refuses: they read as U+FFFD.
    const std::string call = replace_lone_surrogates(valid_utf8(text.get()));
    auto message = parse_json_text(call);
    std::optional<std::int64_t> id;
    if (!message)
        // What the reader refuses may be well-formed, only nested too deeply:
        // the page that sent it still waits for the answer to its number.
        id = unread_call_number(call);
    else if (message->is_object() && message->contains("id") &&
             (*message)["id"].is_number_integer())
        id = (*message)["id"].get<std::int64_t>();
    // A message without its number cannot be answered. The global script
    // numbers every call it sends, so only a page script posting on its own
    // sends one, and nobody waits for an answer to it.
    if (!id) {
        g_warning("lumidrop shell: a message of the page without a call number was ignored");
        return;
    }
    if (!message || !message->contains("name") || !(*message)["name"].is_string()) {
        answer(*id, fail(unreadable_call));
        return;
    }
    nlohmann::json args = message->contains("args") ? (*message)["args"] : nlohmann::json::object();
    handle_call(*id, (*message)["name"].get<std::string>(), std::move(args));
}

void Shell::handle_call(std::int64_t id, std::string name, nlohmann::json args) {
    // Which page is calling is asked anew on every call: the view may have
    // navigated since the last one.
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    CallSource source{uri != nullptr && is_own_page_address(uri), settings_->label,
                      settings_->label};
    switch (authority_.check(name, source)) {
    case CallVerdict::Refused:
        answer(id, fail(refusal_text(name)));
        return;
    case CallVerdict::ShellOperation:
        answer(id, shell_operation(name, args));
        return;
    case CallVerdict::ApplicationCommand:
        break;
    }
    // A dropped path comes back as the text the page got; the core needs its bytes.
    if (args.is_object()) {
        if (auto path = args.find("path"); path != args.end() && path->is_string()) {
            if (auto bytes = dropped_paths_.find(path->get_ref<const std::string&>());
                bytes != dropped_paths_.end())
                *path = bytes->second;
        }
    }
    std::string called = name;
    bool handled =
        handler_ && handler_(app_, CommandCall{std::move(name), std::move(args), responder(id)});
    if (!handled)
        answer(id, fail(fmt::format("Command {} not found", called)));
}

Responder Shell::responder(std::int64_t id) {
    std::weak_ptr<Shell> weak = weak_from_this();
    return [weak, id, document = document_](Answer result) {
        post_to_main_loop([weak, id, document, result = std::move(result)]() mutable {
            // The page that asked is gone: its call number now belongs to another.
            if (auto shell = weak.lock(); shell && shell->document_ == document)
                shell->answer(id, std::move(result));
        });
    };
}

void Shell::on_new_document() {
    ++document_;
    listeners_.clear();
    dropped_paths_.clear();
}

void Shell::call_relay(const char* body, GVariant* arguments) {
    // The call reads the arguments before it returns and neither takes a
    // reference nor sinks a floating one: releasing them is ours.
    GVariantPtr owned(g_variant_ref_sink(arguments));
    if (view_ == nullptr)
        return;
    // The value travels as an argument, never as script text.
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, owned.get(), relay_world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            // A page that navigated away has no one left waiting.
            if (value != nullptr)
                g_object_unref(value);
            g_clear_error(&error);
        },
        nullptr);
}

namespace {

struct TextOwner {
    std::string text;
};

// A GVariant string over the text's own bytes: the `length` bytes from
// `offset` on, valid UTF-8 and followed by the NUL that ends them. A large
// answer is neither copied nor checked again on its way out.
GVariant* string_variant(std::string text, std::size_t offset, std::size_t length) {
    auto* owner = new TextOwner{std::move(text)};
    GBytesPtr bytes(g_bytes_new_with_free_func(
        owner->text.data() + offset, length + 1,
        +[](gpointer data) { delete static_cast<TextOwner*>(data); }, owner));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), TRUE);
}

// The text itself, up to its first NUL, with U+FFFD for what is not UTF-8.
std::string variant_text(std::string text) {
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return valid_utf8(std::move(text));
}

// A success that is one JSON string without escapes: its characters are the
// text itself, which the page can take as it is, without a JSON pass.
bool is_plain_json_string(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return false;
    const char* inside = value.data() + 1;
    const std::size_t length = value.size() - 2;
    return std::memchr(inside, '\\', length) == nullptr &&
           std::memchr(inside, '"', length) == nullptr &&
           g_utf8_validate(inside, static_cast<gssize>(length), nullptr);
}

} // namespace

void Shell::answer(std::int64_t id, Answer result) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    if (result && is_plain_json_string(*result)) {
        // The closing quote becomes the end of the string in place.
        const std::size_t length = result->size() - 2;
        result->back() = '\0';
        g_variant_builder_add(&builder, "{sv}", "value",
                              string_variant(std::move(*result), 1, length));
        call_relay("__lumidropRelay.text(id, value);", g_variant_builder_end(&builder));
        return;
    }
    std::string value = variant_text(
        result ? std::move(*result) : compact_json(nlohmann::json(valid_utf8(result.error()))));
    // Booleans do not cross as arguments; numbers do.
    g_variant_builder_add(&builder, "{sv}", "ok", g_variant_new_double(result ? 1.0 : 0.0));
    const std::size_t length = value.size();
    g_variant_builder_add(&builder, "{sv}", "value", string_variant(std::move(value), 0, length));
    call_relay("__lumidropRelay.answer(id, ok, value);", g_variant_builder_end(&builder));
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    for (const auto& [event_id, listener] : listeners_) {
        if (listener.event != event)
            continue;
        nlohmann::json message = {
            {"handler", listener.handler},
            {"event", {{"event", listener.event}, {"id", event_id}, {"payload", payload}}}};
        std::string text = valid_utf8(compact_json(message));
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(text.c_str()));
        call_relay("__lumidropRelay.event(text);", g_variant_builder_end(&builder));
    }
}

} // namespace lumidrop::shell
