/*
 * Percent-encodes text one byte at a time, so a character of several UTF-8 bytes yields one escape
 * per byte.
 */
#include "core/percent_encode.hpp"

namespace lumidrop {

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned so that a byte above 0x7F shifts to an index 8-15 of the hex table rather than
        // a negative value.
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High nibble first, then low: the byte 0xC3 gives 12 and 3, so "é" (bytes C3 A9)
            // becomes "%C3%A9".
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace lumidrop
