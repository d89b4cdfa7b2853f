#pragma once

#include <expected>
#include <string>

namespace lumidrop {

// Every operation that can fail gives its value or one French sentence that
// the page shows as it stands; causes from lower layers follow " : ".
template <class T> using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace lumidrop
