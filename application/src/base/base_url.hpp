#pragma once

#include <string>
#include <string_view>

namespace lumidrop {

// Trailing "/" removed, then one trailing "/service.php", then one "/index.php".
std::string normalize_base_url(std::string_view url);

// The URL without the "user:password@" of its authority, for the log; the
// rest stays as written.
std::string url_without_user_info(std::string_view url);

} // namespace lumidrop
