#include "core/assets.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "core/embedded.hpp"

namespace lumidrop {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string sha256_base64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::span<const std::uint8_t> body_of(const AssetTable& table, std::string_view path) {
    for (const auto& entry : list_assets(table))
        if (entry.path == path)
            return entry.bytes;
    return {};
}

TEST(Assets, TheFivePageFilesInTableOrder) {
    AssetTable table = embedded_asset_table();
    std::vector<std::string_view> paths;
    for (const auto& entry : list_assets(table))
        paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string_view>{"/pdf_icon.svg", "/index.html", "/styles.css",
                                                    "/main.js", "/logo_marrowick.svg"}));
    for (const auto& entry : list_assets(table)) {
        SCOPED_TRACE(std::string(entry.path));
        auto bytes = find_asset(table, entry.path);
        ASSERT_TRUE(bytes.has_value());
        std::string text = text_of(*bytes);
        // Stored as they lie in the repository: CR LF everywhere, no lone LF.
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1))
            ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "lone LF at " << at;
        EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
    }
    auto index = find_asset(table, "/index.html");
    ASSERT_TRUE(index);
    EXPECT_TRUE(text_of(*index).starts_with("<!doctype html>"));
    EXPECT_TRUE(text_of(*index).ends_with("\r\n"));
}

TEST(Assets, ScriptHashIsTheDigestOfMainJsWithLineFeeds) {
    AssetTable table = embedded_asset_table();
    auto script = find_asset(table, "/main.js");
    ASSERT_TRUE(script);
    std::string text = text_of(*script);
    std::string normalised;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            normalised.push_back(text[i]);
    ASSERT_LT(normalised.size(), text.size());

    auto hashes = hashes_for_page(table, "/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, ScriptHashKind::Script);
    EXPECT_EQ(hashes[0].source.size(), 53u);
    EXPECT_EQ(hashes[0].source, "'sha256-" + sha256_base64(normalised) + "'");
}

TEST(Assets, LookupIsExact) {
    AssetTable table = embedded_asset_table();
    for (std::string_view path :
         {"/INDEX.HTML", "index.html", "/index.html ", "/nothing.js", "", "/"}) {
        SCOPED_TRACE(std::string(path));
        EXPECT_FALSE(find_asset(table, path).has_value());
    }
}

TEST(Assets, DamagedStreamsYieldNothing) {
    AssetTable real = embedded_asset_table();
    auto body = body_of(real, "/index.html");
    ASSERT_FALSE(body.empty());
    std::vector<std::uint8_t> truncated(body.begin(), body.end() - 10);
    std::vector<std::uint8_t> flipped(body.begin(), body.end());
    flipped[flipped.size() / 2] ^= 0x5a;
    std::vector<std::uint8_t> trailing(body.begin(), body.end());
    trailing.push_back(0);
    std::vector<std::uint8_t> empty;
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
    };
    for (const Case& c : {Case{"truncated", truncated}, Case{"flipped", flipped},
                          Case{"trailing byte", trailing}, Case{"empty", empty}}) {
        SCOPED_TRACE(c.name);
        AssetTable table{{AssetEntry{"/index.html", c.bytes}}, {}, {}};
        EXPECT_FALSE(find_asset(table, "/index.html").has_value());
    }
}

TEST(Assets, RequestPathsBecomeKeys) {
    struct Case {
        std::string_view request;
        std::string_view key;
    };
    for (const Case& c :
         {Case{"", "/index.html"}, Case{"/", "/index.html"}, Case{"index.html", "/index.html"},
          Case{"/styles.css", "/styles.css"}, Case{"/styles.css/", "/styles.css"},
          Case{"//a///b", "/a/b"}, Case{"/pdf%5Ficon.svg", "/pdf_icon.svg"},
          Case{"/bad%zzescape", "/bad%zzescape"}, Case{"/end%4", "/end%4"}}) {
        SCOPED_TRACE(std::string(c.request));
        EXPECT_EQ(asset_key(c.request), c.key);
    }
}

TEST(Assets, ServingFallsBackToTheStartPage) {
    AssetTable real = embedded_asset_table();
    AssetTable table = real;
    // A folder with its own start page shows the ".html" and "/index.html" steps.
    table.entries.push_back(AssetEntry{"/help/index.html", body_of(real, "/styles.css")});
    table.entries.push_back(AssetEntry{"/about.html", body_of(real, "/main.js")});
    struct Case {
        std::string_view request;
        std::string_view key;
        std::string_view type;
    };
    for (const Case& c :
         {Case{"/", "/index.html", "text/html"}, Case{"", "/index.html", "text/html"},
          Case{"/index.html", "/index.html", "text/html"},
          Case{"/main.js", "/main.js", "text/javascript"},
          Case{"/styles.css", "/styles.css", "text/css"},
          Case{"/pdf_icon.svg", "/pdf_icon.svg", "image/svg+xml"},
          Case{"/logo_marrowick.svg", "/logo_marrowick.svg", "image/svg+xml"},
          Case{"/about", "/about.html", "text/html"},
          Case{"/help", "/help/index.html", "text/html"},
          Case{"/help/", "/help/index.html", "text/html"},
          Case{"/MAIN.JS", "/index.html", "text/html"},
          Case{"/no/such/file.png", "/index.html", "text/html"}}) {
        SCOPED_TRACE(std::string(c.request));
        auto served = serve_asset(table, c.request);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->media_type, c.type);
        EXPECT_EQ(served->bytes, *find_asset(table, c.key));
    }
    EXPECT_FALSE(serve_asset(AssetTable{}, "/").has_value());
}

} // namespace
} // namespace lumidrop
