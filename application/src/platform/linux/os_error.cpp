#include "platform/os_error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace lumidrop::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, code);
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return fmt::format("{} (os error {})", error.message(), error.value());
}

} // namespace lumidrop::platform
