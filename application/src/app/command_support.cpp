#include "app/command_support.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/settings_reader.hpp"

namespace lumidrop {
namespace {

std::unexpected<std::string> invalid_args(const CommandCall& call, std::string_view key,
                                          std::string_view cause) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.name, cause));
}

// The value stored under the key; a key "app" or any other extra key is
// simply never asked for.
Result<const nlohmann::json*> argument_value(const CommandCall& call, std::string_view key) {
    if (!call.args)
        return invalid_args(
            call, key,
            fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                call.name, key));
    if (call.args->is_object()) {
        auto found = call.args->find(key);
        if (found != call.args->end())
            return &*found;
    }
    return invalid_args(call, key,
                        fmt::format("command {} missing required key {}", call.name, key));
}

} // namespace

Result<std::string> string_argument(const CommandCall& call, std::string_view key) {
    auto value = argument_value(call, key);
    if (!value)
        return fail(std::move(value.error()));
    if (!(*value)->is_string())
        return invalid_args(
            call, key,
            fmt::format("invalid type: {}, expected a string", describe_json_value(**value)));
    return (*value)->get<std::string>();
}

Result<Settings> settings_argument(const CommandCall& call, std::string_view key) {
    auto value = argument_value(call, key);
    if (!value)
        return fail(std::move(value.error()));
    auto settings = read_settings_value(**value);
    if (!settings)
        return invalid_args(call, key, settings.error());
    return settings;
}

Answer text_answer(std::string text) {
    // A text of plain ASCII, such as a preview's data URL, is its own JSON
    // string between quotes: no escaping pass over megabytes, and no copy
    // when the text has room for the quotes.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain)
        return compact_json(nlohmann::json(text));
    text.reserve(text.size() + 2);
    text.insert(text.begin(), '"');
    text.push_back('"');
    return text;
}

Answer null_answer() {
    return std::string("null");
}

} // namespace lumidrop
