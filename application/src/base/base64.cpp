#include "base/base64.hpp"

#include <openssl/evp.h>

namespace lumidrop {

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve(base64_length(bytes.size()));
    base64_append(out, bytes);
    return out;
}

void base64_append(std::string& out, std::string_view bytes) {
    // EVP_EncodeBlock takes an int length; whole groups of three bytes per
    // chunk keep the padding at the very end only.
    constexpr std::size_t chunk = 3 * (1u << 20);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        auto piece = bytes.substr(at, chunk);
        const std::size_t start = out.size();
        out.resize(start + (piece.size() + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                            reinterpret_cast<const unsigned char*>(piece.data()),
                                            static_cast<int>(piece.size()));
        out.resize(start + static_cast<std::size_t>(written));
    }
}

} // namespace lumidrop
