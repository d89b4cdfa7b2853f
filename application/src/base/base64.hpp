#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumidrop {

// Standard alphabet with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// The same encoding, appended to `out`: a large text is written once, in place.
void base64_append(std::string& out, std::string_view bytes);

// The length of the encoding of `size` bytes.
constexpr std::size_t base64_length(std::size_t size) {
    return (size + 2) / 3 * 4;
}

} // namespace lumidrop
