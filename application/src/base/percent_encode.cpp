/*
 * Converts text to and from percent escapes for request paths and queries: encoding keeps only the
 * unreserved bytes A-Z a-z 0-9 - . _ ~, and decoding turns each valid "%XX" back into its byte.
 */
#include "base/percent_encode.hpp"

namespace lumidrop {

namespace {

// Value of one hex digit in either case, or -1, which percent_decode reads as "not an escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Bytes are taken unsigned, so the UTF-8 bytes C3 A9 become "%C3%A9" and never a negative
        // index into hex.
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

std::string percent_encode_segment(std::string_view text) {
    if (text == "." || text == "..")
        return text.size() == 1 ? "%2E" : "%2E%2E";
    return percent_encode(text);
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the "%": "100%" and a final "%4" stay as written. A decoded
        // byte may be anything, "/" from "%2F" included.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
    }
    return out;
}

} // namespace lumidrop
