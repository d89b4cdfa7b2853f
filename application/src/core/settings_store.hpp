#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"

namespace lumidrop {

// The path of settings.json; creates the configuration folder when missing.
Result<std::filesystem::path> settings_path(const AppHandle& app);

Result<Settings> get_settings(const AppHandle& app);

Result<void> save_settings(const AppHandle& app, const Settings& settings);

} // namespace lumidrop
