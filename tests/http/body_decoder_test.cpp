/*
 * Tests BodyDecoder, which turns a body arriving in pieces into UTF-8 text under a size limit.
 * Each check builds a decoder from an optional charset and a limit, feeds bytes through append,
 * calls finish and then take; the decode helper runs that sequence and turns any false from append
 * or finish into nullopt. The cases show that the text does not depend on where the pieces are
 * cut, that the limit counts decoded bytes rather than received ones, and that the buffer holding
 * the text never takes more room than the limit.
 */
#include "http/body_decoder.hpp"

#include <gtest/gtest.h>

namespace lumidrop::http {
namespace {

// A limit of 1 GiB, far above any text here, so that only the decoding is under test.
constexpr std::size_t no_limit = std::size_t(1) << 30;

// Slices the bytes into pieces of piece_size; substr clamps at the end, so 7 bytes in pieces of 3
// go as 3, 3 and 1. Empty bytes skip the loop and go straight to finish. piece_size must be at
// least 1 for the loop to advance.
std::optional<std::string> decode(const std::optional<std::string>& charset, std::string_view bytes,
                                  std::size_t limit, std::size_t piece_size) {
    BodyDecoder decoder(charset, limit);
    for (std::size_t at = 0; at < bytes.size(); at += piece_size)
        if (!decoder.append(bytes.substr(at, piece_size)))
            return std::nullopt;
    // Input still held back at the end is only settled here: the "cut short" cases expect
    // replacement characters that append alone never produced.
    if (!decoder.finish())
        return std::nullopt;
    return decoder.take();
}

// However the bytes are cut on the way, the text is the same: a character
// split between two pieces is neither lost nor marked as malformed.
TEST(BodyDecoder, SameTextWhateverTheCutsBetweenPieces) {
    struct Case {
        const char* name;
        std::optional<std::string> charset;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"utf-8 of every length", std::nullopt, "a é € 😀", "a é € 😀"},
        {"malformed utf-8", "UTF-8",
         "a\xFF"
         "b\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"utf-8 cut short at the end", std::nullopt, "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a stray continuation byte", std::nullopt,
         "\x82"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"latin-1", "ISO-8859-1", "caf\xE9", "café"},
        {"windows-1252", "windows-1252", "\x80 5", "€ 5"},
        // iconv keeps the last letter back, in case a combining mark follows.
        {"windows-1258", "windows-1258", "{\"a\":\"Vi\xEA\"}", "{\"a\":\"Viê\"}"},
        {"windows-1255", "windows-1255", "\xF9\xEC\xE5\xED", "שלום"},
        {"two-byte charset", "UTF-16LE", std::string("\xE9\x00\xAC\x20", 4), "é€"},
        {"multi-byte charset", "EUC-JP", "\xA4\xA2\xA4\xA4", "あい"},
        {"two-byte charset cut short", "UTF-16LE", std::string("a\x00z", 3), "a\xEF\xBF\xBD"},
        {"byte outside the charset", "US-ASCII", "caf\xE9!", "caf\xEF\xBF\xBD!"},
        {"unknown charset reads as utf-8", "x-nonsense", "ok é", "ok é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole body at once, then pieces of 1, 2 and 3 bytes. Pieces of 1 cut between every
        // pair of bytes; 2 and 3 cut at other offsets, so a sequence is split sometimes near its
        // start and sometimes near its end.
        for (std::size_t piece : {c.bytes.size(), std::size_t(1), std::size_t(2), std::size_t(3)})
            EXPECT_EQ(decode(c.charset, c.bytes, no_limit, piece), c.expected)
                << "pieces of " << piece;
    }
}

// The limit holds for the decoded text, not for the bytes received.
TEST(BodyDecoder, LimitCountsTheDecodedText) {
    const std::string latin(1000, '\xE9'); // 2000 bytes once in UTF-8
    // At exactly 2000 the text fits. At 1999 it fails, whether the bytes come in pieces of 100 or
    // all at once.
    EXPECT_EQ(decode("ISO-8859-1", latin, 2000, 100)->size(), 2000u);
    EXPECT_FALSE(decode("ISO-8859-1", latin, 1999, 100));
    EXPECT_FALSE(decode("ISO-8859-1", latin, 1999, latin.size()));

    const std::string malformed(1000, '\xFF'); // each byte becomes a 3-byte U+FFFD
    // 1000 × 3 = 3000 bytes of text fit a limit of 3000 and fail at 2999. Pieces of 7 split no
    // sequence, since each bad byte stands alone.
    EXPECT_TRUE(decode(std::nullopt, malformed, 3000, 7));
    EXPECT_FALSE(decode(std::nullopt, malformed, 2999, 7));

    // Once append has refused, the decoder stays over its limit: even an empty append fails,
    // finish fails, and take returns nothing, not even the four bytes accepted first.
    BodyDecoder decoder(std::nullopt, 4);
    EXPECT_TRUE(decoder.append("abcd"));
    EXPECT_FALSE(decoder.append("e"));
    EXPECT_TRUE(decoder.over_limit());
    EXPECT_FALSE(decoder.append(""));
    EXPECT_FALSE(decoder.finish());
    EXPECT_EQ(decoder.take(), "");
}

// However the text grows, by whichever path, its buffer never takes more
// room than the limit.
TEST(BodyDecoder, BufferNeverOutgrowsTheLimit) {
    // text_per_byte is how many bytes of UTF-8 one input byte becomes, so limit / text_per_byte
    // input bytes fill the limit exactly; for example 6000 / 3 = 2000 malformed bytes give 6000
    // bytes of text.
    struct Case {
        const char* name;
        std::optional<std::string> charset;
        char byte;
        std::size_t text_per_byte;
    };
    const Case cases[] = {
        {"utf-8", std::nullopt, 'a', 1},
        {"converted", "ISO-8859-1", '\xE9', 2},
        {"malformed utf-8", std::nullopt, '\xFF', 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t limit : {std::size_t(6000), std::size_t(98304)}) {
            const std::string bytes(limit / c.text_per_byte, c.byte);
            // Pieces of 7 make the text grow in many small steps; pieces of 1000 make it grow in
            // fewer, larger ones.
            for (std::size_t piece : {std::size_t(7), std::size_t(1000)}) {
                BodyDecoder decoder(c.charset, limit);
                for (std::size_t at = 0; at < bytes.size(); at += piece)
                    ASSERT_TRUE(decoder.append(std::string_view(bytes).substr(at, piece)));
                ASSERT_TRUE(decoder.finish());
                const std::string text = decoder.take();
                EXPECT_EQ(text.size(), limit);
                // Capacity, not just size, must stay within the limit, so any growth that would
                // overshoot has to stop at the limit.
                EXPECT_LE(text.capacity(), limit) << "limit " << limit << ", pieces of " << piece;
            }
        }
    }
}

} // namespace
} // namespace lumidrop::http
