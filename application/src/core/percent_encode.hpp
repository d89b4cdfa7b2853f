#pragma once

#include <string>
#include <string_view>

namespace lumidrop {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

} // namespace lumidrop
