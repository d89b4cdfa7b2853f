#pragma once

#include <string>
#include <string_view>

namespace lumidrop {

// Standard alphabet with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

} // namespace lumidrop
