#pragma once

// The growth of the process's resident set to its peak, from construction,
// in MiB. AddressSanitizer keeps freed blocks resident, so under it the
// figure says little; tests that bound it skip the bound there.

#include <fstream>
#include <string>

namespace lumidrop::testing {

class PeakMemory {
public:
    // Resets the kernel's peak (VmHWM) to the present resident set.
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = field("VmRSS");
    }

    long growth() const { return field("VmHWM") - start_; }

private:
    static long field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with(name + ":"))
                return std::stol(line.substr(name.size() + 1)) / 1024;
        return -1;
    }

    long start_;
};

} // namespace lumidrop::testing
