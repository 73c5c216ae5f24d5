// Code page 437, the character set of every text the tool holds, against
// Unicode: the one table of its upper half (the lower half is ASCII), for the
// terminals and consoles that expect characters instead of bytes, and the way
// back for file names that the system hands over in UTF-8 or UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace puftest {

// The Unicode characters of the code page 437 bytes 128..255.
extern const uint16_t kCp437Upper[128];

inline uint16_t UnicodeOfCp437(uint8_t c) {
    return c < 128 ? c : kCp437Upper[c - 128];
}

// The characters code page 437 draws for the control bytes 0..31 (0 as a
// blank), and for 127, on a screen that shows every byte.
extern const uint16_t kCp437Controls[32];
inline constexpr uint16_t kCp437Delete = 0x2302;

inline bool IsControlByte(uint8_t c) {
    return c < 32 || c == 127;
}

// A terminal that decodes UTF-8 obeys some characters as controls: the C1
// controls U+0080..U+009F (U+009B is CSI, which starts an escape sequence)
// and the controls of the text direction (U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069). For a terminal that is handed code page 437 bytes as they
// are: the length of the UTF-8 form of such a character that starts at
// data[0] (2 or 3), or 0 when none does.
std::size_t Utf8ControlAt(const uint8_t* data, std::size_t length);
// How many bytes at the end of data (0 to 2) begin such a form that bytes
// after them could complete, so that text cut there is cut before them.
std::size_t Utf8ControlBegunAtEnd(const uint8_t* data, std::size_t length);

// The character a byte is drawn as: for the control bytes their glyph, for
// every other byte its character; never a control character.
inline uint16_t GlyphOfCp437(uint8_t c) {
    return c < 32 ? kCp437Controls[c] : c == 127 ? kCp437Delete : UnicodeOfCp437(c);
}

// The UTF-8 form of a character below U+10000, 1 to 3 bytes at out; returns
// how many.
inline constexpr std::size_t kMaxUtf8PerCp437 = 3;
std::size_t Utf8OfUnicode(uint16_t code, uint8_t* out);

// The code page 437 byte of a Unicode character, or '?' where it has none.
uint8_t Cp437OfUnicode(uint32_t code);

// How the bytes of a file name are read for display: as code page 437 bytes
// already; as UTF-8; or as WTF-8, the UTF-8 form of a UTF-16 name in which an
// unpaired surrogate is a character too (it has no code page 437 form).
enum class NameBytes { AsGiven, Utf8, Wtf8 };

// The next byte of a name's display form, taken from name[*pos...] and moving
// *pos past what it used: a character of the encoding becomes its code page
// 437 byte, or '?' where there is none; a byte that is not part of a valid
// sequence stands for itself.
uint8_t NextDisplayByte(const uint8_t* name, std::size_t length, std::size_t* pos, NameBytes form);

}  // namespace puftest
