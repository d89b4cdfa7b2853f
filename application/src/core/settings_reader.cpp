/*
 * Reads Settings from JSON in two ways. parse_settings_json walks raw text through a JsonScanner
 * so that each error can carry its place. read_settings_value walks a value that nlohmann has
 * already parsed. Both accept an object keyed by the six field names or an array whose elements
 * fill the fields in declaration order. field_names, settings_field and field_at share one index,
 * so a key and an array position reach the same member.
 */
#include "core/settings_reader.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "core/json_scanner.hpp"

namespace lumidrop {

namespace {

// Index i must match case i in field_at and the member order of Settings; array input relies on
// it, e.g. position 3 fills object_type.
constexpr std::array<std::string_view, 6> field_names{
    "url", "login", "password", "object_type", "representation_type", "import_path"};

std::string* field_at(Settings& s, std::size_t index) {
    switch (index) {
    case 0:
        return &s.url;
    case 1:
        return &s.login;
    case 2:
        return &s.password;
    case 3:
        return &s.object_type;
    case 4:
        return &s.representation_type;
    case 5:
        return &s.import_path;
    default:
        // Never reached with indices from settings_field or the array loops, which stay below 6;
        // callers dereference the result without checking it.
        return nullptr;
    }
}

// SettingsField: exact, case-sensitive match of the six names.
std::optional<std::size_t> settings_field(std::string_view key) {
    // Linear search over the six names; the index it returns serves field_at and the seen flags
    // alike.
    for (std::size_t i = 0; i < field_names.size(); ++i)
        if (field_names[i] == key)
            return i;
    return std::nullopt;
}

namespace msg = json_messages;

// The settings object or array over the scanner of its text.
class TextReader {
public:
    explicit TextReader(std::string_view text) : scanner_(text) {}

    // Accepts a single top-level object or array surrounded by white space; the settings start
    // empty, so absent fields stay empty strings.
    Result<Settings> read() {
        Settings settings;
        auto peek = scanner_.skip_white_space();
        if (!peek)
            return scanner_.fail_peek(msg::eof_value);
        if (*peek == '{') {
            scanner_.advance();
            if (auto r = read_object(settings); !r)
                return std::unexpected(r.error());
        } else if (*peek == '[') {
            scanner_.advance();
            if (auto r = read_array(settings); !r)
                return std::unexpected(r.error());
        } else {
            // Names the value at the cursor for the invalid-type message; if it cannot, its own
            // error is returned instead.
            auto what = scanner_.describe_offending_value();
            if (!what)
                return std::unexpected(what.error());
            return scanner_.fail_here(invalid_type(*what, "struct Settings"));
        }
        // skip_white_space yields the next character or nothing at the end, so any character left
        // after the value fails.
        if (scanner_.skip_white_space())
            return scanner_.fail_peek(msg::trailing_characters);
        return settings;
    }

private:
    Result<void> read_object(Settings& settings) {
        // Only the six known fields are tracked; unknown keys may repeat because their values are
        // skipped.
        std::array<bool, 6> seen{};
        bool first = true;
        for (;;) {
            auto peek = scanner_.skip_white_space();
            if (!peek)
                return scanner_.fail_peek(msg::eof_object);
            if (*peek == '}') {
                scanner_.advance();
                return {};
            }
            // On the first member a comma is not consumed, so {,"url":"a"} fails below as a key
            // that is not a string.
            if (*peek == ',' && !first) {
                scanner_.advance();
                peek = scanner_.skip_white_space();
            } else if (first) {
                first = false;
            } else {
                return scanner_.fail_peek(msg::expected_object_comma);
            }
            if (!peek)
                return scanner_.fail_peek(msg::eof_value);
            // Reached only after a comma, since an empty object already returned above;
            // {"url":"a",} fails as a trailing comma.
            if (*peek == '}')
                return scanner_.fail_peek(msg::trailing_comma);
            if (*peek != '"')
                return scanner_.fail_peek(msg::key_not_string);
            scanner_.advance();
            auto key = scanner_.read_string();
            if (!key)
                return std::unexpected(key.error());
            // Unknown keys give nullopt, and their value is then skipped whatever its type.
            auto field = settings_field(*key);
            if (field && seen[*field]) {
                // The place is taken after closing the object as far as it
                // closes here: past white space and a "}" that follows the key.
                if (scanner_.skip_white_space() == '}')
                    scanner_.advance();
                return scanner_.fail_here(fmt::format("duplicate field `{}`", field_names[*field]));
            }
            if (auto colon = scanner_.read_colon(); !colon)
                return colon;
            // The field is marked seen only after its colon, and a second occurrence fails before
            // its value is read.
            if (field) {
                seen[*field] = true;
                auto value = scanner_.read_string_value();
                if (!value)
                    return std::unexpected(value.error());
                *field_at(settings, *field) = std::move(*value);
            } else if (auto skipped = scanner_.skip_value(); !skipped) {
                return skipped;
            }
        }
    }

    Result<void> read_array(Settings& settings) {
        std::size_t count = 0;
        // At most six elements are read, and a ']' stops the loop early, so ["u","l"] sets url and
        // login and leaves the rest empty.
        for (; count < field_names.size(); ++count) {
            auto peek = scanner_.skip_white_space();
            if (!peek)
                return scanner_.fail_peek(msg::eof_list);
            if (*peek == ']')
                break;
            // Elements after the first need a separating comma; a comma directly before ']' counts
            // as a trailing comma.
            if (count > 0) {
                if (*peek != ',')
                    return scanner_.fail_peek(msg::expected_list_comma);
                scanner_.advance();
                peek = scanner_.skip_white_space();
                if (!peek)
                    return scanner_.fail_peek(msg::eof_value);
                if (*peek == ']')
                    return scanner_.fail_peek(msg::trailing_comma);
            }
            auto value = scanner_.read_string_value();
            if (!value)
                return std::unexpected(value.error());
            *field_at(settings, count) = std::move(*value);
        }
        // Reached after six elements or after a ']' seen inside the loop; in both cases the ']' is
        // consumed here.
        auto peek = scanner_.skip_white_space();
        if (!peek)
            return scanner_.fail_peek(msg::eof_list);
        if (*peek == ']') {
            scanner_.advance();
            return {};
        }
        // Past six elements, [six values,] is reported as a trailing comma, while a seventh value
        // or any other character is reported as trailing characters.
        if (*peek == ',') {
            scanner_.advance();
            if (scanner_.skip_white_space() == ']')
                return scanner_.fail_peek(msg::trailing_comma);
        }
        return scanner_.fail_peek(msg::trailing_characters);
    }

    JsonScanner scanner_;
};

} // namespace

Result<Settings> parse_settings_json(std::string_view text) {
    return TextReader(text).read();
}

// Builds the phrase used in invalid-type messages, e.g. 42 gives integer `42`, [1] gives sequence
// and {} gives map.
std::string describe_json_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null:
    case Type::discarded:
        return "null";
    case Type::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Type::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
        return fmt::format("floating point `{}`", shortest_float(value.get<double>()));
    case Type::string:
        return describe_string(value.get_ref<const std::string&>());
    case Type::array:
        return "sequence";
    case Type::object:
        return "map";
    case Type::binary:
        return "byte array";
    }
    // Reached only for a type value outside the cases above.
    return "null";
}

// Unlike the text reader, this one cannot see duplicate keys in the parsed object, and it skips
// unknown keys without checking their types.
Result<Settings> read_settings_value(const nlohmann::json& value) {
    Settings settings;
    auto take = [](const nlohmann::json& v, std::string& field) -> Result<void> {
        if (!v.is_string())
            return fail(invalid_type(describe_json_value(v), "a string"));
        field = v.get<std::string>();
        return {};
    };
    if (value.is_object()) {
        // nlohmann's object keeps its keys sorted by their bytes.
        for (const auto& [key, member] : value.items()) {
            // When two fields are bad, the error names the one whose key sorts first, e.g.
            // import_path before url.
            auto field = settings_field(key);
            if (!field)
                continue;
            if (auto r = take(member, *field_at(settings, *field)); !r)
                return std::unexpected(r.error());
        }
        return settings;
    }
    if (value.is_array()) {
        // Elements past the sixth are never read, so a seven-element array whose first element is
        // 1 fails as an invalid type, not on length.
        std::size_t count = std::min(value.size(), field_names.size());
        for (std::size_t i = 0; i < count; ++i)
            if (auto r = take(value[i], *field_at(settings, i)); !r)
                return std::unexpected(r.error());
        if (value.size() > field_names.size())
            return fail(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        return settings;
    }
    // Any scalar at the top level, such as a string or a number, fails here.
    return fail(invalid_type(describe_json_value(value), "struct Settings"));
}

} // namespace lumidrop
