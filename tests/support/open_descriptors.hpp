#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace lumidrop::testing {

// How many descriptors the process has open now, the one that lists them
// included: compared before and after, it shows what an operation left open.
inline std::ptrdiff_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
}

} // namespace lumidrop::testing
