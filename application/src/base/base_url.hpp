#pragma once

#include <string>
#include <string_view>

namespace lumidrop {

// Trailing "/" removed, then one trailing "/service.php", then one "/index.php".
std::string normalize_base_url(std::string_view url);

} // namespace lumidrop
