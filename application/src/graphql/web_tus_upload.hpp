#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumidrop::graphql {

class GraphqlClient;

// The token of the login form: the quoted text after the first "value=" that
// follows the first "csrfToken". Taken as it stands (no entity decoding).
std::optional<std::string> extract_csrf_token(std::string_view page);

// Puts the file on the server through its web media uploader, logged in over
// a web session of its own, and gives the media reference for the
// representation. The bytes are lent to the transfer request, not copied.
// Blocks: worker threads only.
Result<std::string> web_tus_upload(const GraphqlClient& client, std::string_view file_name,
                                   std::span<const std::byte> bytes);

} // namespace lumidrop::graphql
