#include "platform/credential_store.hpp"

namespace lumidrop::platform {

Result<std::optional<std::string>> read_password_entry() { return std::optional<std::string>{}; }

Result<void> write_password_entry(std::string_view, std::string_view) {
    return fail("credential store not available");
}

Result<void> delete_password_entry() { return {}; }

} // namespace lumidrop::platform
