#pragma once

// The growth of the process's resident set to its peak, from construction,
// in MiB. AddressSanitizer keeps freed blocks resident, so under it the
// figure says little; tests that bound it skip the bound there, and where
// the kernel does not let the peak be reset.

#include <fstream>
#include <malloc.h>
#include <string>

namespace lumidrop::testing {

class PeakMemory {
public:
    // Resets the kernel's peak (VmHWM) to the present resident set.
    PeakMemory() {
        // Once glibc has given back a large block it serves blocks up to that
        // size (32 MiB at most) from its heap and keeps them resident when
        // they are freed: the peak would show that cache, not what the code
        // holds. A threshold that is set stays where it is.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5" << std::flush;
        start_ = field("VmRSS");
        measurable_ = reset.good() && field("VmHWM") - start_ < 4;
    }

    // False where the peak could not be reset: an earlier one would show.
    bool measurable() const {
#if defined(__SANITIZE_ADDRESS__)
        return false;
#else
        return measurable_;
#endif
    }
    long growth() const {
        return field("VmHWM") - start_;
    }

private:
    static long field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with(name + ":"))
                return std::stol(line.substr(name.size() + 1)) / 1024;
        return -1;
    }

    long start_ = 0;
    bool measurable_ = false;
};

} // namespace lumidrop::testing
