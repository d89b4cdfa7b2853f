/*
 * Decodes UTF-8 strictly, one scalar value at a time, and builds the text helpers on that decoder.
 * Every walk advances by the decoded length, or by one byte where decode_at reports a malformed
 * sequence. Trimming, counting and lossy copying therefore all treat a bad byte as one U+FFFD.
 */
#include "base/text.hpp"

#include <array>

namespace lumidrop {

bool is_white_space(char32_t c) {
    // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
    if (c >= 0x09 && c <= 0x0D)
        return true;
    if (c >= 0x2000 && c <= 0x200A)
        return true;
    constexpr std::array<char32_t, 9> others{0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                             0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t o : others)
        if (c == o)
            return true;
    return false;
}

namespace {

// Decodes one scalar value at `pos`; returns its length, 0 when malformed.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t value;
    char32_t min;
    // The lead byte fixes the length and the smallest value that length may carry. A continuation
    // byte, or 0xF8 and above, as a lead is malformed.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > s.size())
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates: "C0 80" decodes to 0, below its
    // minimum 0x80, so it is malformed.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return len;
}

} // namespace

std::vector<Scalar> utf8_scalars(std::string_view text) {
    std::vector<Scalar> out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t value = 0;
        std::size_t len = decode_at(text, pos, value);
        // A truncated "E2 82" at the end gives two U+FFFD entries, one per byte.
        if (len == 0) {
            out.push_back({0xFFFD, pos, 1});
            pos += 1;
        } else {
            out.push_back({value, pos, len});
            pos += len;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t value = 0;
        std::size_t len = decode_at(text, pos, value);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    std::size_t pos = 0;
    // clean_from marks the start of the valid run not yet copied, so good text is appended in
    // whole runs rather than byte by byte.
    std::size_t clean_from = 0;
    while (pos < bytes.size()) {
        char32_t value = 0;
        std::size_t len = decode_at(bytes, pos, value);
        if (len != 0) {
            pos += len;
            continue;
        }
        out.append(bytes.substr(clean_from, pos - clean_from));
        out += "\xEF\xBF\xBD";
        clean_from = ++pos;
    }
    out.append(bytes.substr(clean_from));
}

std::string trim_white_space(std::string_view text) {
    auto scalars = utf8_scalars(text);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    // A malformed byte reads as U+FFFD, which is not white space, so it stops the trim; the result
    // is a slice of the original bytes.
    while (first < last && is_white_space(scalars[first].value))
        ++first;
    while (last > first && is_white_space(scalars[last - 1].value))
        --last;
    if (first == last)
        return {};
    std::size_t begin = scalars[first].offset;
    std::size_t end = scalars[last - 1].offset + scalars[last - 1].length;
    return std::string(text.substr(begin, end - begin));
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        char32_t value = 0;
        std::size_t len = decode_at(text, pos, value);
        // A malformed byte counts as one character, so the cut never falls inside a valid
        // sequence.
        pos += len == 0 ? 1 : len;
    }
    return text.substr(0, pos);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

} // namespace lumidrop
