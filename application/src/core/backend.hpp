#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/records.hpp"

namespace lumidrop {

// A server client for one command. The operations block while they wait for
// the network, so they are only called from runtime worker threads, one after
// the other; an object may move between those threads.
class Backend {
public:
    virtual ~Backend() = default;

    virtual ApiVersion api_version() const = 0;
    // The user name to show.
    virtual Result<std::string> test_connection() = 0;
    virtual Result<std::vector<TypeItem>> list_types(std::string_view table) = 0;
    // `idno` is trimmed and never empty; `file_name` is the dropped file's own name.
    virtual Result<UploadResult> upload(std::string_view idno, std::string_view file_name,
                                        std::span<const std::byte> bytes) = 0;
};

} // namespace lumidrop
