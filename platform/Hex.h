#pragma once
// Hexadecimal digits; header-only so that the store library can share it without linking.

namespace ostrel::platform {

// The value of a hexadecimal digit in either case, or -1 for any other character.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

static_assert(HexDigitValue('7') == 7 && HexDigitValue('b') == 11 && HexDigitValue('F') == 15);
static_assert(HexDigitValue('g') == -1 && HexDigitValue(' ') == -1);

} // namespace ostrel::platform
