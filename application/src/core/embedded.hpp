#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/assets.hpp"

namespace lumidrop {

// Made at build time by application/tools/embed_assets from the page folder,
// the icon set and the shell's scripts; everything points into constant data.

// The five page files, Brotli-compressed, and the hash of main.js.
AssetTable embedded_asset_table();

inline constexpr std::size_t window_icon_size = 32;

// The first image of icons/icon.ico, decoded: 32 x 32 RGBA, straight alpha,
// rows from the top.
std::span<const std::uint8_t, window_icon_size * window_icon_size * 4> embedded_window_icon();

// The global script interface that the shell puts on the page's window.
std::string_view shell_global_script();

// The shell's half of the bridge, run in its own script world.
std::string_view shell_relay_script();

} // namespace lumidrop
