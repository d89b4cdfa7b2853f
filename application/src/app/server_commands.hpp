#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/detection.hpp"
#include "base/result.hpp"
#include "core/app_handle.hpp"
#include "core/backend.hpp"
#include "core/records.hpp"
#include "core/settings_store.hpp"

namespace lumidrop {

// The three commands that reach the server. They block on the network, so
// they run on runtime worker threads only; each builds its own Backend and
// destroys it before it answers.

// What builds the Backend of a command, and where upload_file finds the
// stored settings; tests hand in stand-ins.
using BackendFactory = std::function<Result<std::unique_ptr<Backend>>(const Settings&)>;
using SettingsLoader = std::function<Result<Settings>(const AppHandle&)>;

// Address, login and password filled, and an http:// or https:// address.
Result<void> check_settings(const Settings& settings);

// With the settings as shown in the page, not saved first.
Result<ConnectionInfo> test_connection(const Settings& settings,
                                       const BackendFactory& detect = detect_backend);

Result<TypeLists> fetch_types(const Settings& settings,
                              const BackendFactory& detect = detect_backend);

// With the stored settings; everything local is settled before the network.
Result<UploadResult> upload_file(const AppHandle& app, const std::string& path,
                                 const std::string& idno, const SettingsLoader& load = get_settings,
                                 const BackendFactory& detect = detect_backend);

} // namespace lumidrop
