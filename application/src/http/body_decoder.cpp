#include "http/body_decoder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>
#include <utility>

#include "base/text.hpp"

namespace lumidrop::http {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct IconvDeleter {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvDeleter>;

// How much of a UTF-8 text can be decoded now: all of it but a last
// character whose remaining bytes are still on their way.
std::size_t complete_utf8_prefix(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return back < needed ? size - back : size;
    }
    return size;
}

} // namespace

struct BodyDecoder::Converter {
    IconvHandle handle;
};

BodyDecoder::BodyDecoder(const std::optional<std::string>& charset, std::size_t limit)
    : limit_(limit) {
    if (!charset)
        return;
    const std::string name = ascii_lower(*charset);
    if (name == "utf-8" || name == "utf8")
        return;
    iconv_t raw = iconv_open("UTF-8", charset->c_str());
    if (raw == reinterpret_cast<iconv_t>(-1))
        return;
    converter_ = std::make_unique<Converter>(Converter{IconvHandle(raw)});
}

BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;
BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::reserve(std::size_t bytes) {
    grow_to(bytes < limit_ ? bytes : limit_);
}

bool BodyDecoder::append(std::string_view bytes) {
    if (over_limit_)
        return false;
    std::string joined;
    if (!pending_.empty()) {
        joined = std::exchange(pending_, {});
        joined.append(bytes);
        bytes = joined;
    }
    if (converter_)
        convert(bytes, false);
    else
        append_utf8(bytes);
    return fits(0);
}

bool BodyDecoder::finish() {
    if (over_limit_)
        return false;
    const std::string rest = std::exchange(pending_, {});
    if (converter_)
        convert(rest, true);
    else
        put_utf8(rest);
    return fits(0);
}

void BodyDecoder::append_utf8(std::string_view bytes) {
    const std::size_t complete = complete_utf8_prefix(bytes);
    // Each byte gives at least one: a text that will pass the limit is
    // refused before anything is made of it.
    if (!fits(complete) || !put_utf8(bytes.substr(0, complete)))
        return;
    pending_.assign(bytes.substr(complete));
}

bool BodyDecoder::put_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes))
        return put(bytes);
    // Each malformed byte becomes three: the piece is marked aside, so that
    // its true size is known before the text grows for it.
    std::string marked;
    append_utf8_lossy(marked, bytes);
    return put(marked);
}

void BodyDecoder::convert(std::string_view bytes, bool at_end) {
    auto cd = static_cast<iconv_t>(converter_->handle.get());
    // iconv takes a char** for its input but never writes through it.
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::array<char, 16384> buffer;
    while (in_left > 0) {
        char* out_ptr = buffer.data();
        std::size_t out_left = buffer.size();
        const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        const int error = errno;
        // iconv writes only whole, valid UTF-8 characters.
        if (!put(std::string_view(buffer.data(), buffer.size() - out_left)))
            return;
        if (done != static_cast<std::size_t>(-1) || error == E2BIG)
            continue;
        if (error == EINVAL && !at_end) {
            pending_.assign(in_ptr, in_left);
            return;
        }
        // A byte the charset does not allow, or a character cut short by the
        // end of the body: mark it and step over one byte.
        if (!put(replacement_character))
            return;
        ++in_ptr;
        --in_left;
    }
    if (!at_end)
        return;
    // Some converters (windows-1255, windows-1258) hold the last character
    // back in case a combining mark follows it; only a call without input
    // gives it up.
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
    put(std::string_view(buffer.data(), buffer.size() - out_left));
}

bool BodyDecoder::put(std::string_view decoded) {
    if (!fits(decoded.size()))
        return false;
    grow_to(text_.size() + decoded.size());
    text_.append(decoded);
    return true;
}

// Growing copies the text into a new buffer while the old one still holds
// it. Once doubling would pass half the limit the buffer goes straight to the
// limit: neither the buffer nor the two together ever hold more than that.
void BodyDecoder::grow_to(std::size_t size) {
    if (size <= text_.capacity())
        return;
    const std::size_t next = std::max(size, 2 * text_.capacity());
    text_.reserve(next > limit_ / 2 ? limit_ : next);
}

bool BodyDecoder::fits(std::size_t more) {
    if (!over_limit_ && (text_.size() > limit_ || more > limit_ - text_.size())) {
        over_limit_ = true;
        // Nothing of a refused reply is used: give its memory back at once.
        std::string().swap(text_);
        std::string().swap(pending_);
    }
    return !over_limit_;
}

} // namespace lumidrop::http
