// The code page 437 table and the conversions through it.
#include "text/cp437.h"

namespace puftest {

const uint16_t kCp437Upper[128] = {
    // 0x80: accented letters
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // 0xE0: Greek letters and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

const uint16_t kCp437Controls[32] = {
    // 0x00: blank, faces, card suits, bullets
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    // 0x10: triangles, arrows, pilcrow, section sign
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
};

std::size_t Utf8OfUnicode(uint16_t code, uint8_t* out) {
    if (code < 0x80) {
        out[0] = static_cast<uint8_t>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 3;
}

namespace {

// Whether the bytes after a lead byte of 0xE2 (data[0], data[1]; length of
// them 0 to 2) begin or make one of the controls of the text direction.
bool BeginsDirectionControl(const uint8_t* data, std::size_t length) {
    if (length == 0) {
        return true;
    }
    if (data[0] == 0x80) {
        return length == 1 || data[1] == 0x8E || data[1] == 0x8F ||
               (data[1] >= 0xAA && data[1] <= 0xAE);
    }
    if (data[0] == 0x81) {
        return length == 1 || (data[1] >= 0xA6 && data[1] <= 0xA9);
    }
    return false;
}

}  // namespace

std::size_t Utf8ControlAt(const uint8_t* data, std::size_t length) {
    if (length >= 2 && data[0] == 0xC2 && data[1] >= 0x80 && data[1] <= 0x9F) {
        return 2;
    }
    if (length >= 3 && data[0] == 0xE2 && BeginsDirectionControl(data + 1, 2)) {
        return 3;
    }
    return 0;
}

std::size_t Utf8ControlBegunAtEnd(const uint8_t* data, std::size_t length) {
    if (length >= 1 && (data[length - 1] == 0xC2 || data[length - 1] == 0xE2)) {
        return 1;
    }
    if (length >= 2 && data[length - 2] == 0xE2 && BeginsDirectionControl(data + length - 1, 1)) {
        return 2;
    }
    return 0;
}

uint8_t Cp437OfUnicode(uint32_t code) {
    if (code < 0x80) {
        return static_cast<uint8_t>(code);
    }
    for (int i = 0; i < 128; ++i) {
        if (kCp437Upper[i] == code) {
            return static_cast<uint8_t>(0x80 + i);
        }
    }
    return '?';
}

namespace {

bool IsContinuation(uint8_t c) {
    return (c & 0xC0) == 0x80;
}

// The length of the valid sequence that starts at name[pos] and the
// character it encodes, or 0 when the byte there starts none. The ranges of
// the second byte rule out overlong forms, surrogates (outside WTF-8) and
// values past U+10FFFF.
std::size_t DecodeSequence(const uint8_t* name, std::size_t length, std::size_t pos, NameBytes form,
                           uint32_t* code) {
    const uint8_t lead = name[pos];
    std::size_t size = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED && form != NameBytes::Wtf8) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (length - pos < size || name[pos + 1] < low || name[pos + 1] > high) {
        return 0;
    }
    uint32_t value = lead & (0x7Fu >> size);
    for (std::size_t i = 1; i < size; ++i) {
        if (!IsContinuation(name[pos + i])) {
            return 0;
        }
        value = (value << 6) | (name[pos + i] & 0x3Fu);
    }
    *code = value;
    return size;
}

}  // namespace

uint8_t NextDisplayByte(const uint8_t* name, std::size_t length, std::size_t* pos, NameBytes form) {
    const uint8_t c = name[*pos];
    uint32_t code = 0;
    std::size_t size = 0;
    if (c >= 0x80 && form != NameBytes::AsGiven) {
        size = DecodeSequence(name, length, *pos, form, &code);
    }
    if (size == 0) {
        ++*pos;
        return c;
    }
    *pos += size;
    return Cp437OfUnicode(code);
}

}  // namespace puftest
