#pragma once
// Turning the bytes of a text file into UTF-8: the byte-order mark chooses the encoding. Text
// without one is read per sequence: every valid UTF-8 sequence stays as it is and only a byte
// that is not part of one is read as Windows-1252, so one stray byte does not turn a UTF-8 file
// into mojibake, and a file that is all Windows-1252 reads as Windows-1252 (its letters rarely
// pair up into valid UTF-8 sequences). Malformed input never fails: with a mark, each bad
// sequence becomes U+FFFD. Used by the calendar file tools (which stream), by the About box
// (which decodes a whole readme at once) and by the store library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::platform {

enum class TextEncoding {
    Utf8,
    Utf16LE,
    Utf16BE,
    Windows1252,
    // Text without a mark: UTF-8 sequences as UTF-8, any other byte as Windows-1252.
    Utf8OrWindows1252,
};

struct ByteOrderMark {
    TextEncoding encoding = TextEncoding::Utf8;
    std::size_t length = 0;  // 0: the text has no mark
};

// The mark at the start of the bytes, tested in the order UTF-8 (EF BB BF), UTF-16 little-endian
// (FF FE), UTF-16 big-endian (FE FF). Needs at most the first three bytes.
ByteOrderMark DetectByteOrderMark(std::string_view head) noexcept;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool IsValidUtf8(std::string_view bytes) noexcept;

// The validity check fed chunk by chunk; a sequence may straddle two chunks.
class Utf8Validator {
public:
    // False once the bytes so far cannot be valid UTF-8; stays false.
    bool Feed(std::string_view chunk) noexcept;
    // Whether everything fed was valid and no sequence is left unfinished.
    bool Finish() const noexcept { return valid_ && pendingLength_ == 0; }

private:
    bool valid_ = true;
    unsigned char pending_[4] = {};
    std::size_t pendingLength_ = 0;
};

// Converts text in one encoding to UTF-8, chunk by chunk (a character may straddle chunks).
// Windows-1252's five unassigned bytes map to the C1 controls of the same value, as Windows does.
class TextDecoder {
public:
    explicit TextDecoder(TextEncoding encoding) noexcept : encoding_(encoding) {}

    TextEncoding Encoding() const noexcept { return encoding_; }
    // Appends the UTF-8 form of the chunk to out.
    void Decode(std::string_view chunk, std::string& out);
    // Ends the text: an unfinished character becomes U+FFFD. The decoder can then start anew.
    void Finish(std::string& out);

private:
    void DecodeUtf8(std::string_view chunk, std::string& out);
    void DecodeUtf8OrWindows1252(std::string_view chunk, std::string& out);
    void DecodeUtf16(std::string_view chunk, std::string& out);
    void PutUtf16Unit(std::uint16_t unit, std::string& out);

    TextEncoding encoding_;
    unsigned char pending_[4] = {};
    std::size_t pendingLength_ = 0;
    std::uint16_t highSurrogate_ = 0;  // 0: none waiting for its low half
};

// The encoding of text that has no byte-order mark: Utf8 when it is all valid UTF-8 (then the
// bytes can be used as they are), Utf8OrWindows1252 otherwise.
TextEncoding EncodingWithoutMark(std::string_view bytes) noexcept;

// The whole text as UTF-8, without its byte-order mark.
std::string DecodeText(std::string_view bytes);
// Bytes known to carry no mark (a value inside a file) as UTF-8, per sequence.
std::string DecodeWithoutMark(std::string_view bytes);

// Appends the UTF-8 form of a code point (U+FFFD for one that has none).
void AppendUtf8(char32_t codePoint, std::string& out);

} // namespace ostrel::platform
