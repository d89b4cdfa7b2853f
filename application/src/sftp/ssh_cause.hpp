#pragma once

#include <string>
#include <string_view>

namespace lumidrop::sftp {

// libssh's description of a failure, in the words our messages use for the
// situations that can be told apart: "No common {kind} algorithm - ours: {},
// theirs: {}", "Failed to open channel ({reason})", "Connection closed by the
// remote side", "Disconnected", "Bad packet size: {}", "invalid SSH version
// string", "Wrong packet authentication code", "Wrong server signature" and
// "Key exchange failed". Anything else keeps libssh's own words.
std::string ssh_cause(std::string_view library_message);

} // namespace lumidrop::sftp
