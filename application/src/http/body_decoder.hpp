#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumidrop::http {

// Turns a reply body into UTF-8 text as its bytes arrive, by the charset the
// reply declares (UTF-8 when it declares none, or one iconv does not know).
// Malformed input becomes U+FFFD. The text never grows past `limit` bytes:
// once it would, the decoder refuses every further byte, so a server cannot
// make a reply hold more than that, however much it sends. Nor does its
// buffer, even while it grows.
class BodyDecoder {
public:
    BodyDecoder(const std::optional<std::string>& charset, std::size_t limit);
    BodyDecoder(BodyDecoder&&) noexcept;
    BodyDecoder& operator=(BodyDecoder&&) noexcept;
    ~BodyDecoder();

    // Room for a text of that many bytes, as far as the limit allows.
    void reserve(std::size_t bytes);
    // False once the text has passed the limit.
    bool append(std::string_view bytes);
    // Decodes what the end of the body left behind: a sequence cut short, or
    // a character the converter held back.
    bool finish();
    bool over_limit() const { return over_limit_; }
    std::string take() { return std::move(text_); }

private:
    struct Converter;

    void append_utf8(std::string_view bytes);
    void convert(std::string_view bytes, bool at_end);
    // Adds whole UTF-8 text, or refuses it, as `put` does; malformed bytes
    // become U+FFFD.
    bool put_utf8(std::string_view bytes);
    // Adds decoded text; false, and the text dropped, once it does not fit.
    bool put(std::string_view decoded);
    void grow_to(std::size_t size);
    // False, and the text dropped, once it cannot take `more` bytes.
    bool fits(std::size_t more);

    std::unique_ptr<Converter> converter_;
    std::size_t limit_;
    std::string text_;
    // The start of a character whose last bytes have not arrived yet.
    std::string pending_;
    bool over_limit_ = false;
};

} // namespace lumidrop::http
