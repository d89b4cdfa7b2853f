#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumidrop {

// The characters with the Unicode White_Space property, and nothing else.
bool is_white_space(char32_t c);

// Removes White_Space characters at both ends of a UTF-8 text.
std::string trim_white_space(std::string_view text);

// One Unicode scalar value of a UTF-8 text with where it lies in the bytes.
// A malformed byte reads as one U+FFFD of length one, so a walk always ends.
struct Scalar {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

std::vector<Scalar> utf8_scalars(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Appends a UTF-8 text with each malformed byte replaced by U+FFFD, as a
// browser shows it.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// A-Z become a-z; every other byte, UTF-8 included, stays as it is, whatever
// the process locale.
std::string ascii_lower(std::string_view text);

// The first `count` characters (scalar values) of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

} // namespace lumidrop
