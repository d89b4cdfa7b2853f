#include "platform/open_url.hpp"

namespace lumidrop::platform {

Result<void> open_in_default_browser(const std::string&) { return fail("not available"); }

} // namespace lumidrop::platform
