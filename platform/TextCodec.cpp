#include "platform/TextCodec.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80-0x9F; the rest of the upper half equals Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

enum class SequenceKind { Valid, Truncated, Invalid };

struct Sequence {
    SequenceKind kind;
    // Valid: bytes of the character. Truncated: bytes available. Invalid: bytes of the maximal
    // ill-formed part, the unit that becomes one U+FFFD.
    std::size_t length;
};

// Classifies the UTF-8 sequence that starts at p (n > 0 bytes available).
inline Sequence CheckSequence(const unsigned char* p, std::size_t n) noexcept
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return {SequenceKind::Valid, 1};
    std::size_t trail = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead == 0xE0) {
        trail = 2;
        low = 0xA0;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        trail = 2;
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        trail = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trail = 3;
    } else if (lead == 0xF4) {
        trail = 3;
        high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {SequenceKind::Invalid, 1};
    }
    for (std::size_t i = 1; i <= trail; ++i) {
        if (i >= n)
            return {SequenceKind::Truncated, i};
        if (p[i] < low || p[i] > high)
            return {SequenceKind::Invalid, i};
        low = 0x80;
        high = 0xBF;
    }
    return {SequenceKind::Valid, trail + 1};
}

// Length of the run of ASCII bytes at the start, eight bytes at a time.
inline std::size_t AsciiRun(const unsigned char* p, std::size_t n) noexcept
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        const std::uint64_t high = word & kHighBits;
        if (high != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(high) >> 3);
            break;
        }
        i += 8;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

#if defined(__SSE2__)
// Checks 16 bytes at a time from i, which must be where a character starts. Returns where the
// scalar check is to go on: the end of the last whole block, or the start of a character that
// runs past it; kInvalid when the bytes cannot be UTF-8. Plain ASCII costs one test per 32 bytes;
// a block with other bytes is checked whole, each byte against the one to three bytes before it:
//  - a continuation byte (80-BF) where, and only where, a lead byte asks for one (C0-FF for the
//    next byte, E0-FF for the next two, F0-FF for the next three);
//  - no C0, C1 or F5-FF anywhere;
//  - after E0 no 80-9F (overlong), after ED no A0-BF (surrogates), after F0 no 80-8F (overlong),
//    after F4 no 90-BF (above U+10FFFF).
constexpr std::size_t kInvalid = static_cast<std::size_t>(-1);

inline __m128i Bytes(unsigned char value) noexcept
{
    return _mm_set1_epi8(static_cast<char>(value));
}

inline __m128i Load(const unsigned char* p) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

std::size_t CheckBlocks(const unsigned char* p, std::size_t n, std::size_t i) noexcept
{
    // The three bytes before a block are read with it, so the first block starts at least three
    // bytes in, after whole characters (which ask nothing of the bytes after them).
    const std::size_t first = i;
    while (i < first + 3 && i < n) {
        const Sequence s = CheckSequence(p + i, n - i);
        if (s.kind != SequenceKind::Valid)
            return s.kind == SequenceKind::Invalid ? kInvalid : i;
        i += s.length;
    }
    const __m128i zero = _mm_setzero_si128();
    // Bytes 13-15 of a block that start a character longer than the rest of the block (less the
    // threshold, saturated: nonzero when open).
    const __m128i openLeads = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            static_cast<char>(0xEF), static_cast<char>(0xDF),
                                            static_cast<char>(0xBF));
    bool open = false;  // the block before ends inside a character
    for (; i + 16 <= n; i += 16) {
        // Two ASCII blocks at once where the text is plain.
        if (!open && i + 32 <= n && _mm_movemask_epi8(_mm_or_si128(Load(p + i), Load(p + i + 16))) == 0) {
            i += 16;
            continue;
        }
        const __m128i x = Load(p + i);
        if (!open && _mm_movemask_epi8(x) == 0)
            continue;
        const __m128i prev1 = Load(p + i - 1);
        const __m128i prev2 = Load(p + i - 2);
        const __m128i prev3 = Load(p + i - 3);
        // Nonzero where a lead byte one, two or three back asks for a continuation byte.
        const __m128i wanted = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(prev1, Bytes(0xBF)),
                                                         _mm_subs_epu8(prev2, Bytes(0xDF))),
                                            _mm_subs_epu8(prev3, Bytes(0xEF)));
        const __m128i continuation = _mm_cmplt_epi8(x, Bytes(0xC0));  // signed: 80-BF
        __m128i error = _mm_cmpeq_epi8(continuation, _mm_cmpeq_epi8(wanted, zero));
        error = _mm_or_si128(error, _mm_cmpeq_epi8(_mm_and_si128(x, Bytes(0xFE)), Bytes(0xC0)));
        error = _mm_or_si128(error, _mm_cmpeq_epi8(_mm_max_epu8(x, Bytes(0xF5)), x));
        const __m128i e0 = _mm_cmpeq_epi8(prev1, Bytes(0xE0));
        const __m128i ed = _mm_cmpeq_epi8(prev1, Bytes(0xED));
        const __m128i f0 = _mm_cmpeq_epi8(prev1, Bytes(0xF0));
        const __m128i f4 = _mm_cmpeq_epi8(prev1, Bytes(0xF4));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(e0, ed), _mm_or_si128(f0, f4))) != 0) {
            // Signed compares: 80-BF are the smallest values, in their unsigned order.
            error = _mm_or_si128(error, _mm_and_si128(e0, _mm_cmplt_epi8(x, Bytes(0xA0))));
            error = _mm_or_si128(error, _mm_and_si128(ed, _mm_cmpgt_epi8(x, Bytes(0x9F))));
            error = _mm_or_si128(error, _mm_and_si128(f0, _mm_cmplt_epi8(x, Bytes(0x90))));
            error = _mm_or_si128(error, _mm_and_si128(f4, _mm_cmpgt_epi8(x, Bytes(0x8F))));
        }
        if (_mm_movemask_epi8(error) != 0)
            return kInvalid;
        open = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(x, openLeads), zero)) != 0xFFFF;
    }
    if (open) {
        // The blocks so far hold no error, so exactly one lead byte among the last three is open.
        if (p[i - 1] >= 0xC0)
            return i - 1;
        if (p[i - 2] >= 0xE0)
            return i - 2;
        return i - 3;
    }
    return i;
}
#endif

// Completes a sequence held over from the previous chunk with bytes of this one. Returns the
// sequence and how many bytes of the chunk it used.
struct Completion {
    Sequence sequence;
    std::size_t used;
};

Completion CompletePending(unsigned char (&pending)[4], std::size_t pendingLength,
                           const unsigned char* p, std::size_t n) noexcept
{
    unsigned char joined[4];
    std::memcpy(joined, pending, pendingLength);
    std::size_t taken = 0;
    while (pendingLength + taken < 4 && taken < n) {
        joined[pendingLength + taken] = p[taken];
        ++taken;
    }
    Sequence s = CheckSequence(joined, pendingLength + taken);
    if (s.kind == SequenceKind::Truncated) {
        std::memcpy(pending, joined, pendingLength + taken);
        return {s, taken};
    }
    // The held bytes were a valid beginning, so the sequence ends inside this chunk.
    return {s, s.length - pendingLength};
}

} // namespace

void AppendUtf8(char32_t cp, std::string& out)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

void AppendWindows1252(unsigned char b, std::string& out)
{
    if (b < 0x80)
        out.push_back(static_cast<char>(b));
    else if (b < 0xA0)
        AppendUtf8(kWindows1252High[b - 0x80], out);
    else
        AppendUtf8(b, out);
}

} // namespace

ByteOrderMark DetectByteOrderMark(std::string_view head) noexcept
{
    auto starts = [&](std::string_view mark) { return head.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF"))
        return {TextEncoding::Utf8, 3};
    if (starts("\xFF\xFE"))
        return {TextEncoding::Utf16LE, 2};
    if (starts("\xFE\xFF"))
        return {TextEncoding::Utf16BE, 2};
    return {TextEncoding::Utf8, 0};
}

bool Utf8Validator::Feed(std::string_view chunk) noexcept
{
    if (!valid_)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t n = chunk.size();
    std::size_t i = 0;
    if (pendingLength_ > 0 && n > 0) {
        Completion c = CompletePending(pending_, pendingLength_, p, n);
        if (c.sequence.kind == SequenceKind::Invalid)
            return valid_ = false;
        if (c.sequence.kind == SequenceKind::Truncated) {
            pendingLength_ = c.sequence.length;
            return true;
        }
        pendingLength_ = 0;
        i = c.used;
    }
#if defined(__SSE2__)
    i = CheckBlocks(p, n, i);
    if (i == kInvalid)
        return valid_ = false;
#endif
    // What is left after the whole blocks (or everything, without SSE2).
    while (i < n) {
        i += AsciiRun(p + i, n - i);
        if (i >= n)
            break;
        // Two- and three-byte characters of the common ranges, checked in place.
        const unsigned char lead = p[i];
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        if (lead >= 0xE1 && lead <= 0xEC && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
            (p[i + 2] & 0xC0) == 0x80) {
            i += 3;
            continue;
        }
        Sequence s = CheckSequence(p + i, n - i);
        if (s.kind == SequenceKind::Invalid)
            return valid_ = false;
        if (s.kind == SequenceKind::Truncated) {
            std::memcpy(pending_, p + i, n - i);
            pendingLength_ = n - i;
            break;
        }
        i += s.length;
    }
    return true;
}

bool IsValidUtf8(std::string_view bytes) noexcept
{
    Utf8Validator validator;
    return validator.Feed(bytes) && validator.Finish();
}

void TextDecoder::Decode(std::string_view chunk, std::string& out)
{
    switch (encoding_) {
    case TextEncoding::Utf8:
        DecodeUtf8(chunk, out);
        break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        DecodeUtf16(chunk, out);
        break;
    case TextEncoding::Windows1252:
        for (char c : chunk)
            AppendWindows1252(static_cast<unsigned char>(c), out);
        break;
    case TextEncoding::Utf8OrWindows1252:
        DecodeUtf8OrWindows1252(chunk, out);
        break;
    }
}

void TextDecoder::DecodeUtf8OrWindows1252(std::string_view chunk, std::string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t n = chunk.size();
    std::size_t i = 0;
    // A sequence begun in the chunk before: complete it, or give its first byte up as
    // Windows-1252 and try the rest again (it may begin a sequence of its own).
    while (pendingLength_ > 0 && i < n) {
        unsigned char joined[4];
        std::memcpy(joined, pending_, pendingLength_);
        std::size_t taken = 0;
        while (pendingLength_ + taken < 4 && i + taken < n) {
            joined[pendingLength_ + taken] = p[i + taken];
            ++taken;
        }
        const Sequence s = CheckSequence(joined, pendingLength_ + taken);
        if (s.kind == SequenceKind::Truncated) {
            std::memcpy(pending_, joined, pendingLength_ + taken);
            pendingLength_ += taken;
            return;
        }
        if (s.kind == SequenceKind::Valid) {
            out.append(reinterpret_cast<const char*>(joined), s.length);
            i += s.length - pendingLength_;
            pendingLength_ = 0;
            break;
        }
        AppendWindows1252(pending_[0], out);
        std::memmove(pending_, pending_ + 1, --pendingLength_);
    }
    std::size_t runStart = i;
    while (i < n) {
        i += AsciiRun(p + i, n - i);
        if (i >= n)
            break;
        const Sequence s = CheckSequence(p + i, n - i);
        if (s.kind == SequenceKind::Valid) {
            i += s.length;
            continue;
        }
        out.append(chunk.data() + runStart, i - runStart);
        if (s.kind == SequenceKind::Truncated) {
            std::memcpy(pending_, p + i, n - i);
            pendingLength_ = n - i;
            return;
        }
        AppendWindows1252(p[i], out);
        ++i;
        runStart = i;
    }
    out.append(chunk.data() + runStart, n - runStart);
}

void TextDecoder::DecodeUtf8(std::string_view chunk, std::string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t n = chunk.size();
    std::size_t i = 0;
    if (pendingLength_ > 0 && n > 0) {
        const std::size_t held = pendingLength_;
        Completion c = CompletePending(pending_, held, p, n);
        if (c.sequence.kind == SequenceKind::Truncated) {
            pendingLength_ = c.sequence.length;
            return;
        }
        if (c.sequence.kind == SequenceKind::Valid) {
            out.append(reinterpret_cast<const char*>(pending_), held);
            out.append(chunk.data(), c.used);
        } else {
            AppendUtf8(kReplacement, out);
        }
        pendingLength_ = 0;
        i = c.used;
    }
    std::size_t runStart = i;
    while (i < n) {
        i += AsciiRun(p + i, n - i);
        if (i >= n)
            break;
        Sequence s = CheckSequence(p + i, n - i);
        if (s.kind == SequenceKind::Valid) {
            i += s.length;
            continue;
        }
        out.append(chunk.data() + runStart, i - runStart);
        if (s.kind == SequenceKind::Truncated) {
            std::memcpy(pending_, p + i, n - i);
            pendingLength_ = n - i;
            return;
        }
        AppendUtf8(kReplacement, out);
        i += s.length;
        runStart = i;
    }
    out.append(chunk.data() + runStart, n - runStart);
}

void TextDecoder::DecodeUtf16(std::string_view chunk, std::string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t n = chunk.size();
    const bool little = encoding_ == TextEncoding::Utf16LE;
    auto unit = [little](unsigned char first, unsigned char second) {
        return static_cast<std::uint16_t>(little ? first | (second << 8) : (first << 8) | second);
    };
    std::size_t i = 0;
    if (pendingLength_ == 1 && n > 0) {
        PutUtf16Unit(unit(pending_[0], p[0]), out);
        pendingLength_ = 0;
        i = 1;
    }
    for (; i + 1 < n; i += 2)
        PutUtf16Unit(unit(p[i], p[i + 1]), out);
    if (i < n) {
        pending_[0] = p[i];
        pendingLength_ = 1;
    }
}

void TextDecoder::PutUtf16Unit(std::uint16_t u, std::string& out)
{
    if (highSurrogate_ != 0) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
            char32_t cp = 0x10000 + ((char32_t(highSurrogate_) - 0xD800) << 10) + (u - 0xDC00);
            highSurrogate_ = 0;
            AppendUtf8(cp, out);
            return;
        }
        highSurrogate_ = 0;
        AppendUtf8(kReplacement, out);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
        highSurrogate_ = u;
        return;
    }
    if (u < 0x80)
        out.push_back(static_cast<char>(u));
    else
        AppendUtf8(u, out);  // a lone low surrogate becomes U+FFFD there
}

void TextDecoder::Finish(std::string& out)
{
    if (highSurrogate_ != 0)
        AppendUtf8(kReplacement, out);
    if (encoding_ == TextEncoding::Utf8OrWindows1252) {
        // The start of a sequence the text does not finish: none of its bytes begins another.
        for (std::size_t k = 0; k < pendingLength_; ++k)
            AppendWindows1252(pending_[k], out);
    } else if (pendingLength_ > 0) {
        AppendUtf8(kReplacement, out);
    }
    highSurrogate_ = 0;
    pendingLength_ = 0;
}

TextEncoding EncodingWithoutMark(std::string_view bytes) noexcept
{
    return IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Utf8OrWindows1252;
}

std::string DecodeWithoutMark(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    TextDecoder decoder(TextEncoding::Utf8OrWindows1252);
    decoder.Decode(bytes, out);
    decoder.Finish(out);
    return out;
}

std::string DecodeText(std::string_view bytes)
{
    ByteOrderMark mark = DetectByteOrderMark(bytes);
    std::string_view text = bytes.substr(mark.length);
    TextEncoding encoding = mark.length > 0 ? mark.encoding : EncodingWithoutMark(text);
    if (mark.length == 0 && encoding == TextEncoding::Utf8)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    TextDecoder decoder(encoding);
    decoder.Decode(text, out);
    decoder.Finish(out);
    return out;
}

} // namespace ostrel::platform
