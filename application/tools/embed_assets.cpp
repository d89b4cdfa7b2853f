// Build-time tool: turns the page folder, the first icon image and the
// shell's scripts into one C++ source of constant data.
//
//   embed_assets OUT.cpp --icon icon.ico --global-script FILE --relay-script FILE PAGE_FILE...
//
// The page files are entered in the order given, as "/" + their file name.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes brotli(const Bytes& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    Bytes out(size == 0 ? input.size() + 1024 : size);
    if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                               out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-<base64>'" of the script with CR LF read as LF, the form the
// script has once a browser has parsed the page.
std::string script_hash(const Bytes& script) {
    Bytes normalised;
    normalised.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n')
            continue;
        normalised.push_back(script[i]);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(normalised.data(), normalised.size(), digest, &digest_size, EVP_sha256(),
                    nullptr))
        throw std::runtime_error("sha256 failed");
    std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                  static_cast<int>(digest_size));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

struct ObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};

std::uint32_t little_endian(const Bytes& data, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | data.at(at + static_cast<std::size_t>(i));
    return value;
}

// The first image of the icon group, decoded to straight RGBA.
Bytes first_icon_image(const std::filesystem::path& path) {
    Bytes ico = read_file(path);
    if (little_endian(ico, 0, 2) != 0 || little_endian(ico, 2, 2) != 1 ||
        little_endian(ico, 4, 2) == 0)
        throw std::runtime_error(path.string() + " is not an icon file");
    std::uint32_t size = little_endian(ico, 6 + 8, 4);
    std::uint32_t offset = little_endian(ico, 6 + 12, 4);
    if (std::size_t(offset) + size > ico.size())
        throw std::runtime_error(path.string() + ": first image out of bounds");

    std::unique_ptr<GdkPixbufLoader, ObjectDeleter> loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), ico.data() + offset, size, &error) &&
              gdk_pixbuf_loader_close(loader.get(), &error);
    if (!ok) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error(path.string() + ": " + message);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != 32 ||
        gdk_pixbuf_get_height(pixbuf) != 32 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        throw std::runtime_error(path.string() + ": the first image is not 32 x 32, 8 bits");
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Bytes rgba;
    rgba.reserve(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const guint8* p = pixels + y * stride + x * channels;
            rgba.insert(rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
        }
    return rgba;
}

void write_array(std::string& out, std::string_view name, const Bytes& bytes) {
    out += "constexpr std::uint8_t ";
    out += name;
    out += "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0)
            out += "\n    ";
        out += std::to_string(bytes[i]);
        out += ',';
    }
    if (bytes.empty())
        out += "0";
    out += "\n};\n";
}

std::string identifier_for(std::string_view name) {
    std::string id = "asset_";
    for (char c : name)
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

std::string text_as_array(std::string& out, std::string_view name, const Bytes& bytes) {
    write_array(out, name, bytes);
    return "std::string_view(reinterpret_cast<const char*>(" + std::string(name) + "), " +
           std::to_string(bytes.size()) + ")";
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2)
            throw std::runtime_error("usage: embed_assets OUT.cpp [options] PAGE_FILE...");
        std::filesystem::path out_path = argv[1];
        std::filesystem::path icon;
        std::filesystem::path global_script;
        std::filesystem::path relay_script;
        std::vector<std::filesystem::path> pages;
        for (int i = 2; i < argc; ++i) {
            std::string_view arg = argv[i];
            auto value = [&]() -> std::filesystem::path {
                if (++i >= argc)
                    throw std::runtime_error(std::string(arg) + " needs a value");
                return argv[i];
            };
            if (arg == "--icon")
                icon = value();
            else if (arg == "--global-script")
                global_script = value();
            else if (arg == "--relay-script")
                relay_script = value();
            else
                pages.emplace_back(arg);
        }

        std::string out = "// Generated by embed_assets; do not edit.\n"
                          "#include \"core/embedded.hpp\"\n\n"
                          "namespace lumidrop {\n\nnamespace {\n\n";
        std::string rows;
        std::string hashes;
        for (const auto& page : pages) {
            Bytes content = read_file(page);
            std::string name = page.filename().string();
            std::string id = identifier_for(name);
            write_array(out, id, brotli(content));
            rows += "            AssetEntry{\"/" + name + "\", " + id + "},\n";
            if (name == "main.js")
                hashes += "            ScriptHash{ScriptHashKind::Script, \"" +
                          script_hash(content) + "\"},\n";
        }
        if (icon.empty())
            throw std::runtime_error("--icon names no icon file");
        write_array(out, "window_icon", first_icon_image(icon));
        std::string global = text_as_array(out, "global_script", read_file(global_script));
        std::string relay = text_as_array(out, "relay_script", read_file(relay_script));
        out += "\n} // namespace\n\n"
               "AssetTable embedded_asset_table() {\n"
               "    return AssetTable{\n        {\n" +
               rows + "        },\n        {\n" + hashes +
               "        },\n        {},\n    };\n}\n\n"
               "std::span<const std::uint8_t, window_icon_size * window_icon_size * 4> "
               "embedded_window_icon() {\n    return std::span(window_icon);\n}\n\n"
               "std::string_view shell_global_script() { return " +
               global + "; }\n\nstd::string_view shell_relay_script() { return " + relay +
               "; }\n\n} // namespace lumidrop\n";

        std::filesystem::path temporary = out_path;
        temporary += ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary);
            file << out;
            if (!file)
                throw std::runtime_error("cannot write " + temporary.string());
        }
        std::filesystem::rename(temporary, out_path);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "embed_assets: %s\n", error.what());
        return 1;
    }
}
