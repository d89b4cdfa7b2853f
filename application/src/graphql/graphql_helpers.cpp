/*
 * Reads the parts of a GraphQL reply that mutations return, and prepares text to be placed in a
 * query. member_at follows a JSON pointer built from the operation name and a member.
 * mutation_errors and mutation_id build on it: the first joins the messages of a non-empty errors
 * array behind a context label, and the second takes an id given either as an integer or as the
 * first element of an array. as_int64 accepts only integers in the signed 64-bit range.
 * escape_graphql_string backslash-escapes text that goes inside a quoted GraphQL string.
 */
#include "graphql/graphql_helpers.hpp"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lumidrop::graphql {
namespace {

// The value at "/{operation}/{member}", or null when the path leads nowhere.
// The operation name is caller text: a token that is not a valid pointer
// (a stray "~") or an array index that is not a number yields nothing.
const nlohmann::json* member_at(const nlohmann::json& data, std::string_view operation,
                                std::string_view member) {
    try {
        // An operation name that holds "/" becomes two pointer tokens: "a/b" looks up
        // /a/b/{member}.
        const nlohmann::json::json_pointer pointer(fmt::format("/{}/{}", operation, member));
        // Checking first means a missing path returns null without going through the catch below.
        if (!data.contains(pointer))
            return nullptr;
        return &data.at(pointer);
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}

} // namespace

std::optional<std::int64_t> as_int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // An unsigned value above the signed maximum, such as 9223372036854775808, is refused
        // rather than wrapped to a negative id.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // Negative integers are taken here; unsigned ones were already handled above.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::vector<std::string> collect_error_messages(const nlohmann::json& errors) {
    std::vector<std::string> messages;
    // Anything but an array, null included, gives an empty list.
    if (!errors.is_array())
        return messages;
    for (const auto& element : errors) {
        // Elements with no string message are skipped, so the list can be shorter than the array
        // or even empty.
        if (!element.is_object())
            continue;
        auto message = element.find("message");
        if (message != element.end() && message->is_string())
            messages.push_back(message->get<std::string>());
    }
    return messages;
}

std::optional<std::string> mutation_errors(const nlohmann::json& data, std::string_view operation,
                                           std::string_view context) {
    const auto* errors = member_at(data, operation, "errors");
    // A missing or empty errors array means the mutation succeeded.
    if (errors == nullptr || !errors->is_array() || errors->empty())
        return std::nullopt;
    // With context "Création" and messages "a" and "b", this gives "Création : a ; b". If no
    // element carries a message, it gives "Création : ".
    return fmt::format("{} : {}", context, fmt::join(collect_error_messages(*errors), " ; "));
}

std::optional<std::int64_t> mutation_id(const nlohmann::json& data, std::string_view operation) {
    const auto* id = member_at(data, operation, "id");
    if (id == nullptr)
        return std::nullopt;
    // For a list of ids, only the first one counts.
    if (id->is_array())
        return id->empty() ? std::nullopt : as_int64(id->front());
    return as_int64(*id);
}

std::string escape_graphql_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Only backslash, quote, CR and LF are escaped. Tabs and other control bytes pass through
    // unchanged, and bytes are copied one at a time, so UTF-8 sequences stay intact.
    for (const char ch : text) {
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace lumidrop::graphql
