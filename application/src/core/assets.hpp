#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumidrop {

// One page file as the build embedded it: its key ("/" + file name) and one
// complete Brotli stream. Both point into constant data of the program image.
struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> bytes;
};

enum class ScriptHashKind : std::uint8_t { Script, Style };

// A hash source in the form "'sha256-<base64>'".
struct ScriptHash {
    ScriptHashKind kind = ScriptHashKind::Script;
    std::string_view source;
};

struct AssetTable {
    std::vector<AssetEntry> entries;
    std::vector<ScriptHash> script_hashes;
    std::map<std::string, std::vector<ScriptHash>, std::less<>> page_script_hashes;
};

// Decodes the body stored under exactly this key into a fresh buffer; nothing
// for an unknown key or a stream that does not decode completely. Keeps no
// state, so any thread may call it.
std::optional<std::vector<std::uint8_t>> find_asset(const AssetTable& table, std::string_view path);

// The rows in table order, still compressed.
std::span<const AssetEntry> list_assets(const AssetTable& table);

// The page's own hashes, then every hash meant for all pages.
std::vector<ScriptHash> hashes_for_page(const AssetTable& table, std::string_view page);

// The key that a request path of the page's scheme names: one trailing "/"
// dropped, percent escapes decoded, "index.html" for an empty path, empty
// components dropped, one leading "/".
std::string asset_key(std::string_view request_path);

std::string_view media_type_for(std::string_view key);

struct ServedAsset {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::string_view media_type;
};

// What the page's scheme answers to a request path: the key itself, then the
// key + ".html", the key + "/index.html" and last "/index.html"; nothing when
// none of them decodes.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

} // namespace lumidrop
