/*
 * Checks and reads JSON text by hand over one text, with a cursor index_ that every method
 * advances past what it consumed. Callers therefore chain the methods in reading order and step
 * past an opening quote or a minus sign before calling read_string or read_number. Wanted values
 * are read into strings and JsonNumber variants, and unwanted ones are skipped without building
 * anything. A value of the wrong kind is read far enough to name it in an "invalid type: …,
 * expected …" sentence. Every failure ends with "at line L column C", derived from the cursor when
 * the failure is raised.
 */
#include "core/json_scanner.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace lumidrop {

namespace {

// Encodes one scalar value as UTF-8, e.g. U+00E9 as C3 A9 and U+1F600 as F0 9F 98 80.
// read_unicode_escape only passes values that are not lone surrogates and are at most U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Integers keep their exact digits; a double is written by shortest_float, so 0.1 reads "floating
// point `0.1`".
std::string describe_number(const JsonNumber& n) {
    if (const auto* u = std::get_if<std::uint64_t>(&n))
        return fmt::format("integer `{}`", *u);
    if (const auto* i = std::get_if<std::int64_t>(&n))
        return fmt::format("integer `{}`", *i);
    return fmt::format("floating point `{}`", shortest_float(std::get<double>(n)));
}

} // namespace

namespace msg = json_messages;

// Starts from the shortest round-trip scientific form and moves its point. For example, 1234.5 is
// "1.2345e+03": digits "12345", exponent 3, point 4, giving "1234.5".
std::string shortest_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{})
        return "0";
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = !sci.empty() && sci.front() == '-';
    if (negative)
        sci.remove_prefix(1);
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits += c;
    // atoi accepts the sign of "e+03" or "e-05" as written.
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // digits = d1 d2 ... dn, value = 0.d1...dn * 10^(exponent + 1)
    int point = exponent + 1;
    std::string out = negative ? "-" : "";
    auto n = static_cast<int>(digits.size());
    // 1e-3 gives digits "1" and point -2: "0." plus two zeros plus "1", that is "0.001".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    // Malformed bytes reach the default branch as U+FFFD but are copied as their original bytes,
    // since the output takes the scalar's own slice.
    for (const auto& scalar : utf8_scalars(text)) {
        char32_t c = scalar.value;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Every other character, control characters included, as it is.
            out.append(text.substr(scalar.offset, scalar.length));
        }
    }
    out += '"';
    return out;
}

// E.g. "invalid type: integer `12`, expected a string".
std::string invalid_type(const std::string& what, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", what, expected);
}

std::unexpected<std::string> JsonScanner::fail_at(std::size_t i, std::string_view sentence) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < i; ++k) {
        if (text_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return fail(fmt::format("{} at line {} column {}", sentence, line, i - line_start));
}
// Used for errors found after the offending byte was consumed, which leaves the cursor just past
// it: the same spot that fail_peek names without consuming.
std::unexpected<std::string> JsonScanner::fail_here(std::string_view sentence) const {
    return fail_at(index_, sentence);
}
std::unexpected<std::string> JsonScanner::fail_peek(std::string_view sentence) const {
    // Clamped so that an error at the end of the text names the end rather than one past it.
    return fail_at(std::min(index_ + 1, text_.size()), sentence);
}

std::optional<char> JsonScanner::peek() const {
    if (index_ < text_.size())
        return text_[index_];
    return std::nullopt;
}
// NUL stands for the end of the text; no test below accepts NUL, so the end of the text and a NUL
// byte fail alike.
char JsonScanner::peek_or_null() const {
    return index_ < text_.size() ? text_[index_] : '\0';
}
std::optional<char> JsonScanner::next() {
    if (index_ < text_.size())
        return text_[index_++];
    return std::nullopt;
}

std::optional<char> JsonScanner::skip_white_space() {
    while (index_ < text_.size()) {
        char c = text_[index_];
        // Only the four JSON blanks count; the character found is returned but not consumed.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c;
        ++index_;
    }
    return std::nullopt;
}

Result<void> JsonScanner::read_colon() {
    auto peek = skip_white_space();
    if (!peek)
        return fail_peek(msg::eof_object);
    if (*peek != ':')
        return fail_peek(msg::expected_colon);
    ++index_;
    return {};
}

// A field's value: a string, or an invalid-type error naming what stands there.
Result<std::string> JsonScanner::read_string_value() {
    auto peek = skip_white_space();
    if (!peek)
        return fail_peek(msg::eof_value);
    if (*peek == '"') {
        ++index_;
        return read_string();
    }
    // Scalars are consumed first, so the error points just past them; for an array or an object,
    // the cursor stays at the bracket.
    auto what = describe_offending_value();
    if (!what)
        return std::unexpected(what.error());
    return fail_here(invalid_type(*what, "a string"));
}

// Reads the value that does not fit far enough to name it. Arrays and
// objects are named without being entered.
Result<std::string> JsonScanner::describe_offending_value() {
    // The end of the text reads as NUL and falls through to the expected-value error.
    switch (peek_or_null()) {
    case 'n':
        ++index_;
        if (auto r = expect_ident("ull"); !r)
            return std::unexpected(r.error());
        return std::string("null");
    case 't':
        ++index_;
        if (auto r = expect_ident("rue"); !r)
            return std::unexpected(r.error());
        return std::string("boolean `true`");
    case 'f':
        ++index_;
        if (auto r = expect_ident("alse"); !r)
            return std::unexpected(r.error());
        return std::string("boolean `false`");
    case '-': {
        // The minus is consumed here; read_number(false) steps back one byte to include it in the
        // literal.
        ++index_;
        auto n = read_number(false);
        if (!n)
            return std::unexpected(n.error());
        return describe_number(*n);
    }
    case '"': {
        ++index_;
        auto s = read_string();
        if (!s)
            return std::unexpected(s.error());
        return describe_string(*s);
    }
    case '[':
        return std::string("sequence");
    case '{':
        return std::string("map");
    default:
        if (is_digit(peek_or_null())) {
            auto n = read_number(true);
            if (!n)
                return std::unexpected(n.error());
            return describe_number(*n);
        }
        return fail_peek(msg::expected_value);
    }
}

Result<void> JsonScanner::expect_ident(std::string_view rest) {
    for (char expected : rest) {
        // Each character is consumed before it is compared, so "nul!" fails just after the "!".
        auto c = next();
        if (!c)
            return fail_here(msg::eof_value);
        if (*c != expected)
            return fail_here(msg::expected_ident);
    }
    return {};
}

// ---- numbers that are read ----

// Called with the sign consumed. The syntax is checked the strict way; the
// value itself comes from the correctly rounded conversion of the text.
Result<JsonNumber> JsonScanner::read_number(bool positive) {
    // For a negative number, the literal starts one byte back, at the minus sign.
    std::size_t start = positive ? index_ : index_ - 1;
    auto first = next();
    if (!first)
        return fail_here(msg::eof_value);
    bool is_float = false;
    // Whether every digit read so far is zero; only the exponent overflow below uses it.
    bool all_zero = *first == '0';
    // A leading zero may not be followed by a digit, so "012" is refused.
    if (*first == '0') {
        if (is_digit(peek_or_null()))
            return fail_peek(msg::invalid_number);
    } else if (is_digit(*first)) {
        while (is_digit(peek_or_null())) {
            all_zero = false;
            ++index_;
        }
    } else {
        return fail_here(msg::invalid_number);
    }
    if (peek_or_null() == '.') {
        is_float = true;
        ++index_;
        bool any = false;
        while (is_digit(peek_or_null())) {
            if (peek_or_null() != '0')
                all_zero = false;
            ++index_;
            any = true;
        }
        // A point needs a digit after it: "1.x" is an invalid number, while "1." at the very end
        // is an end-of-value error.
        if (!any)
            return fail_peek(peek() ? msg::invalid_number : msg::eof_value);
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
        is_float = true;
        ++index_;
        bool positive_exponent = true;
        if (peek_or_null() == '+') {
            ++index_;
        } else if (peek_or_null() == '-') {
            positive_exponent = false;
            ++index_;
        }
        auto digit = next();
        if (!digit)
            return fail_here(msg::eof_value);
        if (!is_digit(*digit))
            return fail_here(msg::invalid_number);
        std::int64_t exponent = *digit - '0';
        while (is_digit(peek_or_null())) {
            exponent = exponent * 10 + (peek_or_null() - '0');
            ++index_;
            // An exponent beyond 32 bits is infinity unless it shrinks the
            // number or the number is zero.
            if (exponent > std::numeric_limits<std::int32_t>::max()) {
                // Once the exponent passes 2147483647, "1e9999999999" fails as out of range.
                // "0.0e9999999999" and "1e-9999999999" instead skip their remaining digits and
                // give a zero with the number's sign.
                if (!all_zero && positive_exponent)
                    return fail_here(msg::out_of_range);
                while (is_digit(peek_or_null()))
                    ++index_;
                return JsonNumber{positive ? 0.0 : -0.0};
            }
        }
    }
    std::string literal(text_.substr(start, index_ - start));
    // With no point and no exponent, try an exact integer first, with the sign stripped from a
    // negative one.
    if (!is_float) {
        std::string_view digits = positive ? literal : std::string_view(literal).substr(1);
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        (void)ptr;
        // A value past 18446744073709551615 makes from_chars report out of range, and the number
        // falls through to double.
        if (ec == std::errc{}) {
            if (positive)
                return JsonNumber{magnitude};
            constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
            // -9223372036854775808 has no positive int64 counterpart, so it is matched before
            // negating.
            if (magnitude == most_negative)
                return JsonNumber{std::numeric_limits<std::int64_t>::min()};
            // "-0" (magnitude zero) and negatives beyond int64 skip both returns and become
            // doubles; "-0" becomes -0.0.
            if (magnitude != 0 && magnitude < most_negative)
                return JsonNumber{-static_cast<std::int64_t>(magnitude)};
        }
    }
    // from_chars, unlike strtod, ignores the locale's decimal separator.
    double value = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    (void)ptr;
    // from_chars reports out of range for both overflow and underflow, and the order of the first
    // significant digit tells them apart. "1e400" (order 400) fails, while "1e-400" (order -400)
    // reads as a zero with its sign.
    if (ec == std::errc::result_out_of_range) {
        if (decimal_order(literal) > 0)
            return fail_here(msg::out_of_range);
        value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc{} || std::isinf(value)) {
        return fail_here(msg::out_of_range);
    }
    return JsonNumber{value};
}

// The power of ten of a number's first significant digit, enough to tell
// a number too large from one too small to represent.
std::int64_t JsonScanner::decimal_order(std::string_view literal) {
    // For "123.4e2", the exponent is 2 and the whole part "123" has three digits, so the order is
    // 2 + 3 - 1 = 4. For "0.005", the first nonzero fraction digit sits at index 2, so the order
    // is 0 - 2 - 1 = -3.
    if (!literal.empty() && literal.front() == '-')
        literal.remove_prefix(1);
    auto e = literal.find_first_of("eE");
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = literal.substr(e + 1);
        bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        // Capped at a trillion so that a long exponent cannot overflow, while the order keeps its
        // sign.
        for (char c : digits)
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000'000);
        if (negative)
            exponent = -exponent;
        literal = literal.substr(0, e);
    }
    auto point = literal.find('.');
    std::string_view whole = literal.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : literal.substr(point + 1);
    auto lead = whole.find_first_not_of('0');
    if (lead != std::string_view::npos)
        return exponent + static_cast<std::int64_t>(whole.size() - lead) - 1;
    auto first = fraction.find_first_not_of('0');
    // All digits zero: the lowest possible order, read as too small.
    if (first == std::string_view::npos)
        return std::numeric_limits<std::int64_t>::min();
    return exponent - static_cast<std::int64_t>(first) - 1;
}

// ---- strings that are read ----

Result<std::uint16_t> JsonScanner::read_hex_escape() {
    // With fewer than four characters left, the cursor jumps to the end, so the end-of-string
    // error names the end of the text.
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return fail_here(msg::eof_string);
    }
    // Each digit is checked as it is read, so a bad one is placed just after it.
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = text_[index_++];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return fail_here(msg::invalid_escape);
        // E.g. "00e9" gives 0x00E9.
        n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
}

// After "\u": one code point, from a surrogate pair when it takes two.
Result<void> JsonScanner::read_unicode_escape(std::string& out) {
    auto n = read_hex_escape();
    if (!n)
        return std::unexpected(n.error());
    // A low surrogate with no high one before it is refused; a value outside both surrogate ranges
    // is one BMP character.
    if (*n >= 0xDC00 && *n <= 0xDFFF)
        return fail_here(msg::lone_surrogate);
    if (*n < 0xD800 || *n > 0xDBFF) {
        append_utf8(out, *n);
        return {};
    }
    for (char expected : {'\\', 'u'}) {
        auto c = peek();
        if (!c)
            return fail_here(msg::eof_string);
        ++index_;
        if (*c != expected)
            return fail_here(msg::end_of_hex_escape);
    }
    auto low = read_hex_escape();
    if (!low)
        return std::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF)
        return fail_here(msg::lone_surrogate);
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(*n) - 0xD800) << 10) +
                         (static_cast<char32_t>(*low) - 0xDC00));
    return {};
}

// Called after the opening quotation mark.
Result<std::string> JsonScanner::read_string() {
    std::string out;
    for (;;) {
        std::size_t start = index_;
        // Each run of plain bytes is copied in one append; only a quote, a backslash or a raw
        // control character stops the run.
        while (index_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++index_;
        }
        out.append(text_.substr(start, index_ - start));
        if (index_ == text_.size())
            return fail_here(msg::eof_string);
        char c = text_[index_++];
        if (c == '"')
            break;
        // Only control characters below 0x20 reach this point unescaped, and JSON refuses them
        // inside strings.
        if (c != '\\')
            return fail_here(msg::control_character);
        auto escape = next();
        if (!escape)
            return fail_here(msg::eof_string);
        switch (*escape) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            if (auto r = read_unicode_escape(out); !r)
                return std::unexpected(r.error());
            break;
        default:
            return fail_here(msg::invalid_escape);
        }
    }
    // The store checks the file is UTF-8 first; this guards direct callers.
    if (!is_valid_utf8(out))
        return fail_here(msg::invalid_code_point);
    return out;
}

// ---- values that are skipped ----

Result<void> JsonScanner::skip_string() {
    // Same grammar as read_string, with nothing kept; the closing quote is consumed before
    // returning.
    for (;;) {
        while (index_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++index_;
        }
        if (index_ == text_.size())
            return fail_here(msg::eof_string);
        char c = text_[index_];
        if (c == '"') {
            ++index_;
            return {};
        }
        if (c != '\\')
            return fail_here(msg::control_character);
        ++index_;
        auto escape = next();
        if (!escape)
            return fail_here(msg::eof_string);
        switch (*escape) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            break;
        case 'u':
            // Any four hex digits will do: the text is never kept.
            if (auto r = read_hex_escape(); !r)
                return std::unexpected(r.error());
            break;
        default:
            return fail_here(msg::invalid_escape);
        }
    }
}

// Called at the "e" or "E", which the first step consumes.
Result<void> JsonScanner::skip_exponent() {
    ++index_;
    if (peek_or_null() == '+' || peek_or_null() == '-')
        ++index_;
    if (!is_digit(peek_or_null())) {
        // The offending character, when there is one, is consumed so that the error lands after
        // it, as it does in read_number.
        if (peek())
            ++index_;
        return fail_here(msg::invalid_number);
    }
    while (is_digit(peek_or_null()))
        ++index_;
    return {};
}

// Called with the sign consumed; the value is not computed.
Result<void> JsonScanner::skip_number() {
    char first = peek_or_null();
    if (first == '0') {
        ++index_;
        if (is_digit(peek_or_null()))
            return fail_peek(msg::invalid_number);
    } else if (first >= '1' && first <= '9') {
        ++index_;
        while (is_digit(peek_or_null()))
            ++index_;
    } else {
        // A sign with no digit after it, as in "-x", fails just past the x.
        if (peek())
            ++index_;
        return fail_here(msg::invalid_number);
    }
    if (peek_or_null() == '.') {
        ++index_;
        bool any = false;
        while (is_digit(peek_or_null())) {
            ++index_;
            any = true;
        }
        // A point with no digit after it fails, as in "1." or "1.e5".
        if (!any)
            return fail_peek(msg::invalid_number);
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E')
        return skip_exponent();
    return {};
}

// Skips one well-formed value of any depth. The open arrays and objects are
// kept on a heap stack, not the call stack, so deep nesting cannot crash.
Result<void> JsonScanner::skip_value() {
    // open holds the kind ('[' or '{') of each container entered and not yet closed, outermost
    // first.
    std::vector<char> open;
    for (;;) {
        auto peek = skip_white_space();
        if (!peek)
            return fail_peek(msg::eof_value);
        // Non-zero only when the value just read opened a container.
        char frame = 0;
        switch (*peek) {
        case 'n':
            ++index_;
            if (auto r = expect_ident("ull"); !r)
                return r;
            break;
        case 't':
            ++index_;
            if (auto r = expect_ident("rue"); !r)
                return r;
            break;
        case 'f':
            ++index_;
            if (auto r = expect_ident("alse"); !r)
                return r;
            break;
        case '-':
            ++index_;
            if (auto r = skip_number(); !r)
                return r;
            break;
        case '"':
            ++index_;
            if (auto r = skip_string(); !r)
                return r;
            break;
        case '[':
        case '{':
            frame = *peek;
            ++index_;
            break;
        default:
            if (is_digit(*peek)) {
                if (auto r = skip_number(); !r)
                    return r;
                break;
            }
            return fail_peek(msg::expected_value);
        }

        // False right after an opening bracket, where a comma is refused and a closing bracket
        // ends an empty container. True after a member, where either a comma or a closing bracket
        // may follow.
        bool accept_comma;
        if (frame != 0) {
            accept_comma = false;
        } else if (!open.empty()) {
            frame = open.back();
            open.pop_back();
            accept_comma = true;
        } else {
            return {};
        }

        // Close every container that ends here; stop at the next member.
        for (;;) {
            auto c = skip_white_space();
            if (!c)
                return fail_peek(frame == '[' ? msg::eof_list : msg::eof_object);
            // A comma goes on to the next member. After "[1," a closing bracket is then refused as
            // a value, so trailing commas fail.
            if (*c == ',' && accept_comma) {
                ++index_;
                break;
            }
            bool closes = (*c == ']' && frame == '[') || (*c == '}' && frame == '{');
            // Not a closer: after a member, the error names a missing comma; after an opening
            // bracket, this is the first member, read on the next pass.
            if (!closes) {
                if (accept_comma)
                    return fail_peek(frame == '[' ? msg::expected_list_comma
                                                  : msg::expected_object_comma);
                break;
            }
            ++index_;
            // The outermost container has closed, so the value ends here.
            if (open.empty())
                return {};
            frame = open.back();
            open.pop_back();
            accept_comma = true;
        }

        // Each object member, the first included, needs a string key and a colon before its value.
        if (frame == '{') {
            auto c = skip_white_space();
            if (!c)
                return fail_peek(msg::eof_object);
            if (*c != '"')
                return fail_peek(msg::key_not_string);
            ++index_;
            if (auto r = skip_string(); !r)
                return r;
            if (auto r = read_colon(); !r)
                return r;
        }
        // The container is put back on the stack before its next member is read.
        open.push_back(frame);
    }
}

} // namespace lumidrop
