/*
 * Decodes standard Base64 text. It returns nothing on a character outside the alphabet, on data
 * after '=' padding, or on a length that is not a multiple of four.
 */
#include "support/base64_decode.hpp"

namespace lumidrop::testing {

std::optional<std::string> base64_decode(std::string_view text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        auto value = alphabet.find(c);
        if (value == std::string::npos || padding > 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        // Each byte is emitted once 8 bits gather: "TWE=" yields 18 bits, two bytes, and two
        // leftover bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if ((text.size() % 4) != 0)
        return std::nullopt;
    return out;
}

} // namespace lumidrop::testing
