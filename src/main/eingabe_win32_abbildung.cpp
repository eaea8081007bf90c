/*
 * Supplies the numbers that go into Windows input events: virtual keys, button flags, absolute
 * coordinates, wheel amounts and UTF-16 units. All functions are pure, and the arithmetic is
 * widened or unsigned so that extreme input saturates or wraps instead of overflowing.
 */
#include "eingabe_win32_abbildung.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace tandolin::eingabe_win32 {

namespace {

using eingabe_abbildung::Sondertaste;

// In the order of Sondertaste.
constexpr std::array<Tastencode, eingabe_abbildung::sondertasten> tasten{{
    {0x08, false},  // Backspace
    {0x09, false},  // Tab
    {0x0D, false},  // Enter
    {0x10, false},  // Shift
    {0x11, false},  // Control
    {0x12, false},  // Alt
    {0x14, false},  // CapsLock
    {0x1B, false},  // Escape
    {0x20, false},  // space
    {0x21, true},   // PageUp
    {0x22, true},   // PageDown
    {0x23, true},   // End
    {0x24, true},   // Home
    {0x25, true},   // ArrowLeft
    {0x26, true},   // ArrowUp
    {0x27, true},   // ArrowRight
    {0x28, true},   // ArrowDown
    {0x2E, true},   // Delete
    {0x5B, false},  // Meta: the left Windows key
    {0x70, false},  // F1
    {0x71, false}, {0x72, false}, {0x73, false}, {0x74, false}, {0x75, false}, {0x76, false},
    {0x77, false}, {0x78, false}, {0x79, false}, {0x7A, false}, {0x7B, false},  // F12
}};

}  // namespace

Tastencode tastencode(Sondertaste taste) {
    // The enum value is the index and is not checked, so a new Sondertaste needs its row at the
    // same position in the table.
    return tasten[static_cast<std::size_t>(taste)];
}

std::uint32_t knopf_flagge(eingabe_abbildung::Maustaste knopf, bool unten) {
    using eingabe_abbildung::Maustaste;
    switch (knopf) {
        case Maustaste::Mitte:
            return unten ? 0x0020 : 0x0040;
        case Maustaste::Rechts:
            return unten ? 0x0008 : 0x0010;
        case Maustaste::Links:
            break;
    }
    return unten ? 0x0002 : 0x0004;
}

std::int32_t normieren(std::int32_t pixel, std::int32_t ausdehnung) {
    const std::int64_t spanne = static_cast<std::int64_t>(ausdehnung) - 1;
    if (spanne <= 0) return 0;  // also keeps the division below from dividing by zero
    // 64 bits are needed because the product with 65535 leaves the 32-bit range from pixel 32769
    // on.
    const std::int64_t p = pixel;
    const std::int64_t vorzeichen = (p > 0) - (p < 0);
    // Integer division truncates towards zero, so half the divisor is added with the sign of the
    // pixel. Pixel -1 on 1920 gives (-65535 - 959) / 1919 = -34.
    const std::int64_t n = (p * 65535 + vorzeichen * (spanne / 2)) / spanne;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t raddaten(std::int32_t schritt, std::int32_t faktor) {
    // Unsigned multiplication makes the wrap well defined: 1 * -120 becomes 0xFFFFFF88, the bit
    // pattern of -120.
    return static_cast<std::uint32_t>(schritt) * static_cast<std::uint32_t>(faktor);
}

std::u16string utf16(char32_t zeichen) {
    if (zeichen < 0x10000) return std::u16string(1, static_cast<char16_t>(zeichen));
    // Expects at most U+10FFFF, as einzelnes_zeichen ensures. U+1F600 leaves 0xF600, whose upper
    // bits 0x3D and lower ten bits 0x200 give D83D DE00.
    const char32_t rest = zeichen - 0x10000;
    return {static_cast<char16_t>(0xD800 + (rest >> 10)),
            static_cast<char16_t>(0xDC00 + (rest & 0x3FF))};
}

}  // namespace tandolin::eingabe_win32
