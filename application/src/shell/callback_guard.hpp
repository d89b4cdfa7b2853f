#pragma once

#include <exception>

#include <glib.h>

namespace lumidrop::shell {

// C callbacks: no exception may cross them.
template <class F> void guarded(F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        g_warning("lumidrop shell: %s", error.what());
    } catch (...) {
        g_warning("lumidrop shell: unknown error");
    }
}

} // namespace lumidrop::shell
