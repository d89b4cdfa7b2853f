#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumidrop::testing {

// Root passes over file permissions by its capabilities; this thread gives up
// the ones that do so while the object lives (capabilities are per thread, and
// a child forked meanwhile inherits the reduced set), so a read-only folder
// binds the test as it binds a user. Other capabilities are untouched.
class FilePermissionsBind {
public:
    FilePermissionsBind() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FilePermissionsBind() {
        if (active_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    FilePermissionsBind(const FilePermissionsBind&) = delete;
    FilePermissionsBind& operator=(const FilePermissionsBind&) = delete;

    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

} // namespace lumidrop::testing
