#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sftp/sftp_params.hpp"

namespace lumidrop::sftp {

// Writes `bytes` under the relative `name` in the account's start folder and
// gives the file's absolute path on the server. A failure after the open
// leaves what was written in place. Blocks a worker thread.
Result<std::string> sftp_deposit(const SftpParams& params, std::string_view name,
                                 std::span<const std::byte> bytes);

// Removes `absolute_path` over a connection of its own. Logs nothing: the
// caller logs the error. Blocks a worker thread.
Result<void> sftp_remove(const SftpParams& params, std::string_view absolute_path);

} // namespace lumidrop::sftp
