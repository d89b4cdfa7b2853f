#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumidrop::platform {

// The one entry of the user's credential store that holds the password.
inline constexpr const char* password_target = "com.marrowick.lumidrop/password";

// The entry's secret as stored, nullopt when no entry exists. Errors carry the
// store's own description, or GLib's. Every call waits while the user answers
// a prompt of the store (to unlock the keyring, say), but ends within two
// minutes whatever happens, so a store that does not answer fails instead of
// hanging.
Result<std::optional<std::string>> read_password_entry();

// Creates the entry or replaces its secret and user name.
Result<void> write_password_entry(std::string_view login, std::string_view password);

// Removes the entry; an entry that does not exist is no failure.
Result<void> delete_password_entry();

} // namespace lumidrop::platform
