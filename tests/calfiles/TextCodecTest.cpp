// Byte-order marks, UTF-8 validity and decoding to UTF-8.
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace ostrel::platform;
using namespace std::string_literals;

namespace {

// Feeds the bytes to one decoder in slices of at most `chunk` bytes, so a sequence can be split
// across calls; the last slice may be shorter. `Finish` must come last because it flushes anything
// still held, such as a high surrogate or a cut-off UTF-8 lead at the end. For empty input the
// loop never runs and only `Finish` writes.
std::string DecodeInChunks(std::string_view bytes, TextEncoding encoding, std::size_t chunk)
{
    TextDecoder decoder(encoding);
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
        decoder.Decode(bytes.substr(i, chunk), out);
    decoder.Finish(out);
    return out;
}

// Writes each code unit as two bytes in the requested order, with no mark. For example, U+20AC
// gives low byte 0xAC and high byte 0x20, so little-endian gives AC 20 and big-endian gives 20 AC.
// Surrogate halves are written as they stand, which lets the malformed cases build lone
// surrogates.
std::string Utf16(std::u16string_view text, bool little)
{
    std::string bytes;
    for (char16_t u : text) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
}

} // namespace

TEST(TextCodec, DetectsMarksInTheirOrder)
{
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        std::size_t length;
    } cases[] = {
        {"\xEF\xBB\xBFx", TextEncoding::Utf8, 3},
        {"\xFF\xFEx\0"s, TextEncoding::Utf16LE, 2},
        {"\xFE\xFF\0x"s, TextEncoding::Utf16BE, 2},
        // FF FE 00 00 would be a UTF-32 mark; UTF-16 LE is tested before anything else.
        {"\xFF\xFE\0\0"s, TextEncoding::Utf16LE, 2},
        {"\xEF\xBB", TextEncoding::Utf8, 0},     // cut-off mark
        {"\xFF", TextEncoding::Utf8, 0},
        {"", TextEncoding::Utf8, 0},
        {"BEGIN", TextEncoding::Utf8, 0},
        {"x\xEF\xBB\xBF", TextEncoding::Utf8, 0},  // a mark that is not at the start
    };
    for (const auto& c : cases) {
        // Only the first bytes are inspected; a mark later in the text, as in the last case, gives
        // length 0.
        ByteOrderMark mark = DetectByteOrderMark(c.bytes);
        EXPECT_EQ(mark.length, c.length) << testing::PrintToString(c.bytes);
        // When no mark is found, the encoding field is not compared, so the Utf8 listed for those
        // cases is never asserted.
        if (c.length > 0) {
            EXPECT_EQ(mark.encoding, c.encoding) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(TextCodec, ValidUtf8IsStrict)
{
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII text, long enough for the eight-byte path", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},                // euro sign
        {"\xF0\x9F\x98\x80", true},            // outside the basic plane
        {"\xF4\x8F\xBF\xBF", true},            // U+10FFFF
        {"caf\xE9", false},                    // Windows-1252 e acute
        {"\xC0\xAF", false},                   // overlong slash
        {"\xE0\x80\xAF", false},               // overlong
        {"\xED\xA0\x80", false},               // surrogate
        {"\xF4\x90\x80\x80", false},           // above U+10FFFF
        {"\xC3", false},                       // cut off at the end
        {"\xE2\x82", false},
        {"\x80", false},                       // lone continuation byte
        {"\xF8\x88\x80\x80\x80", false},       // five-byte form
        {"0123456789abcdef\xFF", false},       // after the fast path
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(TextCodec, ValidatorAcceptsSequencesAcrossChunks)
{
    const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d";
    // `cut` runs from 0 to the full size inclusive, so every split is covered, including an empty
    // first or second feed.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Utf8Validator v;
        // A prefix that ends inside a sequence is still accepted here; only `Finish` reports a
        // sequence left open.
        EXPECT_TRUE(v.Feed(std::string_view(text).substr(0, cut)));
        EXPECT_TRUE(v.Feed(std::string_view(text).substr(cut)));
        EXPECT_TRUE(v.Finish()) << cut;
    }
    Utf8Validator cutOff;
    EXPECT_TRUE(cutOff.Feed("ab\xE2\x82"));
    EXPECT_FALSE(cutOff.Finish());
    Utf8Validator broken;
    EXPECT_TRUE(broken.Feed("ab\xE2"));
    // Once a byte breaks the pending sequence, the validator reports false and keeps doing so for
    // later input, as the next line checks.
    EXPECT_FALSE(broken.Feed("x"));
    EXPECT_FALSE(broken.Feed("valid again"));  // stays false
}

TEST(TextCodec, DecodesUtf16BothOrders)
{
    const std::u16string text = u"Caf\u00E9 \u20AC \U0001F600 \u4E2D\r\n";
    const std::string expected = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD\r\n";
    for (bool little : {true, false}) {
        const TextEncoding encoding = little ? TextEncoding::Utf16LE : TextEncoding::Utf16BE;
        const std::string bytes = Utf16(text, little);
        // Chunks of 1, 3 and 5 bytes cut code units in half and split the surrogate pair of
        // U+1F600. The text is 13 units, or 26 bytes, so a 64-byte chunk decodes everything in one
        // call.
        for (std::size_t chunk : {1u, 2u, 3u, 5u, 64u})
            EXPECT_EQ(DecodeInChunks(bytes, encoding, chunk), expected) << little << " " << chunk;
    }
}

TEST(TextCodec, MalformedUtf16BecomesReplacement)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::u16string units;
        std::string tail;  // raw bytes after the units
        std::string expected;
    } cases[] = {
        {u"a\xD800" u"b", "", "a" + fffd + "b"},  // high surrogate without its low half
        {u"a\xDC00" u"b", "", "a" + fffd + "b"},  // lone low surrogate
        {u"a\xD800", "", "a" + fffd},             // high surrogate at the end
        {u"ab", "x", "ab" + fffd},                // odd byte at the end
        {u"\xD83D\xD83D\xDE00", "", fffd + "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        // The tail is appended after the little-endian units, so "x" leaves an odd byte that the
        // decoder can only resolve in `Finish`.
        const std::string bytes = Utf16(c.units, true) + c.tail;
        for (std::size_t chunk : {1u, 3u, 100u})
            EXPECT_EQ(DecodeInChunks(bytes, TextEncoding::Utf16LE, chunk), c.expected);
    }
}

TEST(TextCodec, MalformedUtf8BecomesOneReplacementPerMaximalPart)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"a\xE9" "b", "a" + fffd + "b"},
        {"a\xE2\x82" "b", "a" + fffd + "b"},     // cut-off sequence is one unit
        {"\xC0\xAF", fffd + fffd},               // C0 never starts a sequence
        {"\xED\xA0\x80", fffd + fffd + fffd},    // surrogate: each byte on its own
        {"\xF0\x9F\x98", fffd},                  // cut off at the very end
        {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
    };
    // A chunk size of 2 splits the three-byte sequences mid-way, and 100 takes each case whole;
    // the replacement count must not depend on where the cuts fall.
    for (const auto& c : cases)
        for (std::size_t chunk : {1u, 2u, 100u})
            EXPECT_EQ(DecodeInChunks(c.bytes, TextEncoding::Utf8, chunk), c.expected)
                << testing::PrintToString(c.bytes) << " chunk " << chunk;
}

TEST(TextCodec, Windows1252UpperHalf)
{
    struct Case {
        std::string byte;
        std::string utf8;
    } cases[] = {
        {"\x80", "\xE2\x82\xAC"},  // euro
        {"\x81", "\xC2\x81"},      // unassigned: the C1 control of the same value
        {"\x8A", "\xC5\xA0"},      // S caron
        {"\x93", "\xE2\x80\x9C"},  // left double quote
        {"\x9F", "\xC5\xB8"},      // Y diaeresis
        {"\xA0", "\xC2\xA0"},
        {"\xE9", "\xC3\xA9"},
        {"\xFF", "\xC3\xBF"},
        {"A", "A"},
    };
    // Each case is a single byte, so a chunk of 1 decodes it in one call.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeInChunks(c.byte, TextEncoding::Windows1252, 1), c.utf8)
            << testing::PrintToString(c.byte);
}

TEST(TextCodec, DecodeTextChoosesByMarkThenByValidity)
{
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF\xFE" "A\0\xE9\0"s, "A\xC3\xA9"},
        {"\xFE\xFF" "\0A\0\xE9"s, "A\xC3\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},         // valid UTF-8 stays as it is
        {"caf\xE9", "caf\xC3\xA9"},             // not UTF-8: Windows-1252
        {"\xC3\xA9 and \xE9", "\xC3\xA9 and \xC3\xA9"},  // one bad byte changes only itself
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeText(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

// Without a mark each valid UTF-8 sequence stays and each other byte is Windows-1252, however
// the text is cut into chunks.
TEST(TextCodec, TextWithoutMarkIsDecodedPerSequence)
{
    struct Case {
        const char* why;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"Japanese with stray bytes", "\xE6\x97\xA5\xE6\x9C\xAC\x81\xE8\xAA\x9E\x93x\x94",
         "\xE6\x97\xA5\xE6\x9C\xAC\xC2\x81\xE8\xAA\x9E\xE2\x80\x9Cx\xE2\x80\x9D"},
        {"all Windows-1252", "Gr\xFC\xDF" "e \x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        {"a lead byte that does not get its sequence", "\xE3\xE3\x81\x81",
         "\xC3\xA3\xE3\x81\x81"},  // the second lead begins a valid one
        {"continuation bytes alone", "a\x80\xBF", "a\xE2\x82\xAC\xC2\xBF"},
        {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", "\xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"cut off at the end", "ok\xF0\x9F\x98", "ok\xC3\xB0\xC5\xB8\xCB\x9C"},
        {"four-byte character", "\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80\xC3\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeText(c.bytes), c.expected) << c.why;
        EXPECT_EQ(DecodeWithoutMark(c.bytes), c.expected) << c.why;
        // Chunk sizes run up to the full length, so every way of cutting a sequence is tried. The
        // decoder must hold a pending partial sequence across calls, and when it fails, turn each
        // held byte into its own Windows-1252 character.
        for (std::size_t chunk = 1; chunk <= c.bytes.size(); ++chunk)
            EXPECT_EQ(DecodeInChunks(c.bytes, TextEncoding::Utf8OrWindows1252, chunk), c.expected)
                << c.why << ", chunks of " << chunk;
    }
}

namespace {

// Strict UTF-8 the plain way: decode each character and check its value.
bool ReferenceValidUtf8(std::string_view bytes)
{
    // This is an independent check: every character is decoded fully before its value is tested.
    // Lone continuation bytes and leads from 0xF8 up match none of the three masks and fall
    // through to the final else.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        char32_t value;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        // A lead whose sequence would run past the end, such as C2 as the last byte, is invalid.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // For example, C0 AF gives value 0 from the lead, then (0 << 6) | 0x2F = 0x2F; that is
            // below `smallest[2]` = 0x80, so the sequence is rejected as overlong.
            value = (value << 6) | (next & 0x3F);
        }
        // This array is indexed by sequence length; only entries 2 to 4 are read, and the first
        // two only pad the indices.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The results of the first two `Feed` calls are ignored; this relies on the validator staying
// false once broken, so the third `Feed` still reports it. Because of `&&`, `Finish` is only
// called after an accepted last chunk. Passing equal cuts makes the middle chunk empty.
bool ValidInChunks(std::string_view bytes, std::size_t cut1, std::size_t cut2)
{
    Utf8Validator v;
    v.Feed(bytes.substr(0, cut1));
    v.Feed(bytes.substr(cut1, cut2 - cut1));
    return v.Feed(bytes.substr(cut2)) && v.Finish();
}

// Sequences that test each rule, valid and not.
const std::vector<std::string> kTrickySequences = {
    "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
    "\xED\x9F\xBF", "\xEE\x80\x80", "\xE1\x80\x80", "\xF1\x80\x80\x80", "\xF3\xBF\xBF\xBF",
    "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",  // overlong
    "\xED\xA0\x80", "\xED\xBF\xBF",                              // surrogates
    "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x80\x80\x80\x80", "\xFF", "\xFE",
    "\x80", "\xBF", "\xC2", "\xE1\x80", "\xF0\x90\x80",               // stray or cut off
    "\xC2\xC2\x80", "\xE1\x80\xC2\x80", "\xC2\x80\x80", "\xE1\x80\x80\x80",
    "\xC2" "A", "\xE1\x80" "A", "\xF1\x80\x80" "A",
};

} // namespace

// The block-wise check must agree with the plain one wherever a sequence falls relative to the
// 16-byte blocks and to the chunk edges.
TEST(TextCodec, ValidatorAgreesWithReferenceAtEveryOffset)
{
    for (const std::string& tricky : kTrickySequences) {
        // Offsets from 0 to 39 move the sequence through every position across two block
        // boundaries. The tail lengths then end the text right after it, a few bytes later, or a
        // block or more later.
        for (std::size_t offset = 0; offset < 40; ++offset) {
            for (std::size_t tail : {0u, 1u, 2u, 3u, 17u, 40u}) {
                const std::string bytes = std::string(offset, 'a') + tricky + std::string(tail, 'z');
                const bool expected = ReferenceValidUtf8(bytes);
                ASSERT_EQ(IsValidUtf8(bytes), expected) << testing::PrintToString(bytes);
                // The cuts range from just before the sequence to just after it, so each split
                // inside the sequence is tried.
                for (std::size_t cut = offset; cut <= offset + tricky.size(); ++cut)
                    ASSERT_EQ(ValidInChunks(bytes, cut, cut), expected) << testing::PrintToString(bytes) << " cut " << cut;
            }
        }
    }
    // Two sequences side by side, with valid non-ASCII text around them.
    const std::string around = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    for (const std::string& a : kTrickySequences)
        for (const std::string& b : kTrickySequences)
            for (std::size_t offset : {0u, 7u, 13u, 14u, 15u}) {
                const std::string bytes = std::string(offset, 'a') + a + b + around + std::string(20, 'z');
                ASSERT_EQ(IsValidUtf8(bytes), ReferenceValidUtf8(bytes)) << testing::PrintToString(bytes);
            }
}

TEST(TextCodec, ValidatorAgreesWithReferenceOnRandomText)
{
    // A fixed seed makes any failing text reproducible from the printed bytes.
    std::mt19937 rng(99);
    // The samples sit at the edges of each encoded length (0x7F/0x80, 0x7FF/0x800,
    // 0xFFFF/0x10000), on both sides of the surrogate range (0xD7FF/0xE000), and at 0x10FFFF. None
    // of them is a surrogate or above 0x10FFFF.
    const char32_t samples[] = {'a', '\n', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000,
                                0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    int valid = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        // Each text has between 0 and 119 characters, so empty texts also occur.
        const std::size_t characters = rng() % 120;
        for (std::size_t k = 0; k < characters; ++k)
            AppendUtf8(samples[rng() % std::size(samples)], bytes);
        // Some texts get one byte changed, dropped or added.
        if (!bytes.empty() && rng() % 2) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 3) {
            // A replaced byte can take any value, so it sometimes leaves the text valid, for
            // example when ASCII replaces ASCII.
            case 0: bytes[at] = static_cast<char>(rng() % 256); break;
            case 1: bytes.erase(at, 1); break;
            // An inserted byte is always in the range 0x80 to 0xFF, never ASCII.
            default: bytes.insert(at, 1, static_cast<char>(0x80 + rng() % 128)); break;
            }
        }
        const bool expected = ReferenceValidUtf8(bytes);
        valid += expected;
        ASSERT_EQ(IsValidUtf8(bytes), expected) << testing::PrintToString(bytes);
        // `cut1` lies in [0, size) and `cut2` in [cut1, size), so the third chunk has at least one
        // byte whenever the text is not empty. For an empty text, both cuts are 0.
        const std::size_t cut1 = bytes.empty() ? 0 : rng() % bytes.size();
        const std::size_t cut2 = cut1 + (bytes.size() == cut1 ? 0 : rng() % (bytes.size() - cut1));
        ASSERT_EQ(ValidInChunks(bytes, cut1, cut2), expected)
            << testing::PrintToString(bytes) << " cuts " << cut1 << " " << cut2;
    }
    // Both answers must have come up often.
    EXPECT_GT(valid, 1000);
    // Of the 3000 rounds, about half leave the text unchanged, and some changes still give valid
    // text. These bounds confirm that both the valid and the invalid branches were exercised many
    // times.
    EXPECT_LT(valid, 2500);
}
