#pragma once

#include <string>
#include <string_view>

namespace lumidrop {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// `percent_encode` for one segment of a request path. A segment that is
// exactly "." or ".." has its dots as "%2E": left as they are, the HTTP
// client would resolve them and send the request to another path.
std::string percent_encode_segment(std::string_view text);

// "%XX" back to its byte; a "%" not followed by two hex digits stays as it is.
// With `plus_is_space`, "+" reads as a blank, as in a form or a query.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

} // namespace lumidrop
