// Stores settings the way the program's settings view does (settings.json in
// the configuration folder, the password in the Secret Service), so that an
// end-to-end test starts the program with settings already saved.
//
//   lumidrop_store_settings URL LOGIN PASSWORD OBJECT_TYPE REPRESENTATION_TYPE IMPORT_PATH

#include <cstdio>

#include "core/app_handle.hpp"
#include "core/settings_store.hpp"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: lumidrop_store_settings URL LOGIN PASSWORD OBJECT_TYPE "
                             "REPRESENTATION_TYPE IMPORT_PATH\n");
        return 2;
    }
    lumidrop::Settings settings{argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]};
    auto saved = lumidrop::save_settings(lumidrop::PlatformAppHandle{}, settings);
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    auto read = lumidrop::get_settings(lumidrop::PlatformAppHandle{});
    if (!read || *read != settings) {
        std::fprintf(stderr, "the stored settings do not read back: %s\n",
                     read ? "other values" : read.error().c_str());
        return 1;
    }
    return 0;
}
