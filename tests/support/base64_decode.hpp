#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumidrop::testing {

// Standard Base64 with its "=" padding, as the program writes it; anything
// else (a foreign character, data after the padding, a length that is not a
// multiple of four) is nullopt, so that a fake refuses what a server would.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace lumidrop::testing
