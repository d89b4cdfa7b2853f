#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace lumidrop {

// The error sentences of the settings text reader.
namespace json_messages {
inline constexpr const char* eof_list = "EOF while parsing a list";
inline constexpr const char* eof_object = "EOF while parsing an object";
inline constexpr const char* eof_string = "EOF while parsing a string";
inline constexpr const char* eof_value = "EOF while parsing a value";
inline constexpr const char* expected_colon = "expected `:`";
inline constexpr const char* expected_list_comma = "expected `,` or `]`";
inline constexpr const char* expected_object_comma = "expected `,` or `}`";
inline constexpr const char* expected_ident = "expected ident";
inline constexpr const char* expected_value = "expected value";
inline constexpr const char* invalid_escape = "invalid escape";
inline constexpr const char* invalid_number = "invalid number";
inline constexpr const char* out_of_range = "number out of range";
inline constexpr const char* invalid_code_point = "invalid unicode code point";
inline constexpr const char* control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* key_not_string = "key must be a string";
inline constexpr const char* lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr const char* trailing_comma = "trailing comma";
inline constexpr const char* trailing_characters = "trailing characters";
inline constexpr const char* end_of_hex_escape = "unexpected end of hex escape";
} // namespace json_messages

// A number as read: an integer when it fits, else a double.
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// The shortest digits that read back as the same double, written out without
// an exponent; a value without a fraction has no decimal point ("100",
// "0.001", "-0").
std::string shortest_float(double value);

// A string value as the messages show it.
std::string describe_string(std::string_view text);

std::string invalid_type(const std::string& what, std::string_view expected);

// A strict reader over the bytes of the settings file. Every failure is one
// sentence plus the place where reading stopped: `fail_here` reports the bytes
// consumed so far, `fail_peek` includes the byte just looked at.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // The next byte that is not white space, left unread; nullopt at the end.
    std::optional<char> skip_white_space();
    // Takes the byte that skip_white_space looked at.
    void advance() { ++index_; }

    std::unexpected<std::string> fail_here(std::string_view sentence) const;
    std::unexpected<std::string> fail_peek(std::string_view sentence) const;

    // The ":" after an object's key.
    Result<void> read_colon();
    // Called after the opening quotation mark.
    Result<std::string> read_string();
    // A field's value: a string, or an invalid-type error naming what stands there.
    Result<std::string> read_string_value();
    // Reads the value that does not fit far enough to name it.
    Result<std::string> describe_offending_value();
    // Skips one well-formed value of any depth.
    Result<void> skip_value();

private:
    std::unexpected<std::string> fail_at(std::size_t i, std::string_view sentence) const;
    std::optional<char> peek() const;
    char peek_or_null() const;
    std::optional<char> next();
    Result<void> expect_ident(std::string_view rest);
    Result<JsonNumber> read_number(bool positive);
    static std::int64_t decimal_order(std::string_view literal);
    Result<std::uint16_t> read_hex_escape();
    Result<void> read_unicode_escape(std::string& out);
    Result<void> skip_string();
    Result<void> skip_exponent();
    Result<void> skip_number();

    std::string_view text_;
    std::size_t index_ = 0;
};

} // namespace lumidrop
