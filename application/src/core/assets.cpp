/*
 * Serves the page files embedded in the program. A request path is reduced to a key and looked up
 * by exact match in the table. Its Brotli body is then decompressed into a fresh buffer, and a
 * media type is chosen from the extension. Nothing is cached, so every call decodes again.
 */
#include "core/assets.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "base/percent_encode.hpp"
#include "base/text.hpp"

namespace lumidrop {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Feeds the whole body at once and drains the output in 16 KiB chunks. Only NEEDS_MORE_OUTPUT
// loops, so a result that needs more input ends in failure, since there is no more to give.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> body) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(body.size());
    const std::uint8_t* next_in = body.data();
    std::size_t available_in = body.size();
    std::array<std::uint8_t, 16384> chunk{};
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Output written before an error is appended too, but the whole buffer is dropped on any
        // failure.
        out.insert(out.end(), chunk.data(), next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            // Bytes after the end of the stream mean the body is not what was stored.
            return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // An error, or a stream that ends before its last block: never a partial file.
        return std::nullopt;
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> find_asset(const AssetTable& table,
                                                    std::string_view path) {
    // Linear search on the exact key; if a key repeats, the first row wins.
    auto found = std::ranges::find(table.entries, path, &AssetEntry::path);
    if (found == table.entries.end())
        return std::nullopt;
    return decode(found->bytes);
}

std::span<const AssetEntry> list_assets(const AssetTable& table) {
    return table.entries;
}

std::vector<ScriptHash> hashes_for_page(const AssetTable& table, std::string_view page) {
    std::vector<ScriptHash> hashes;
    if (auto own = table.page_script_hashes.find(page); own != table.page_script_hashes.end())
        hashes = own->second;
    // The page's hashes come first, so a page with none of its own still gets every shared hash.
    hashes.insert(hashes.end(), table.script_hashes.begin(), table.script_hashes.end());
    return hashes;
}

std::string asset_key(std::string_view request_path) {
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    // Decoding comes before splitting, so "%2F" separates components: "/a%2Fb//c/" gives "/a/b/c".
    std::string decoded = percent_decode(request_path);
    std::string key;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos)
            end = decoded.size();
        if (end > start) {
            key += '/';
            key.append(decoded, start, end - start);
        }
        start = end + 1;
    }
    // A path with no non-empty component, such as "/" or "//", names the index page.
    return key.empty() ? std::string("/index.html") : key;
}

std::string_view media_type_for(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view media_type;
    };
    static constexpr std::array types{
        Type{".html", "text/html"},
        Type{".htm", "text/html"},
        Type{".js", "text/javascript"},
        Type{".mjs", "text/javascript"},
        Type{".css", "text/css"},
        Type{".svg", "image/svg+xml"},
        Type{".png", "image/png"},
        Type{".jpg", "image/jpeg"},
        Type{".jpeg", "image/jpeg"},
        Type{".json", "application/json"},
        Type{".ico", "image/vnd.microsoft.icon"},
    };
    std::size_t slash = key.rfind('/');
    // The extension is taken from the last component only and compared lower-case: "/img/Logo.PNG"
    // gives "image/png", while "/a.b/c" has none and gets the octet-stream fallback.
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = ascii_lower(name.substr(dot));
        for (const auto& type : types)
            if (type.extension == extension)
                return type.media_type;
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string key = asset_key(request_path);
    for (std::string candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = find_asset(table, candidate)) {
            std::string_view type = media_type_for(candidate);
            // The media type points into the static table, so it outlives this call.
            return ServedAsset{std::move(candidate), std::move(*bytes), type};
        }
    }
    return std::nullopt;
}

} // namespace lumidrop
