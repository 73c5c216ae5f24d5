// Text helpers on bounded texts; all pure, none can fail.
#include "text/text_helpers.h"

namespace puftest {

namespace {

// Every byte maps to itself except a..z and the eight code page 437 lower-case
// letters that have an upper-case form there.
struct UpCaseTable {
    uint8_t map[256];
    constexpr UpCaseTable() : map() {
        for (int i = 0; i < 256; ++i) {
            map[i] = static_cast<uint8_t>(i);
        }
        for (int c = 'a'; c <= 'z'; ++c) {
            map[c] = static_cast<uint8_t>(c - 32);
        }
        map[0x81] = 0x9A;  // u umlaut
        map[0x82] = 0x90;  // e acute
        map[0x84] = 0x8E;  // a umlaut
        map[0x86] = 0x8F;  // a ring
        map[0x87] = 0x80;  // c cedilla
        map[0x91] = 0x92;  // ae
        map[0x94] = 0x99;  // o umlaut
        map[0xA4] = 0xA5;  // n tilde
    }
};

constexpr UpCaseTable kUpCase;

}  // namespace

uint8_t UpCase(uint8_t c) {
    return kUpCase.map[c];
}

TextView Prefix(TextView text, int count) {
    return TextView{text.data, static_cast<uint8_t>(count < text.length ? count : text.length)};
}

TextView Middle(TextView text, int start, int count) {
    if (start < 1) {
        start = 1;
    }
    if (start > text.length || count <= 0) {
        return TextView{text.data, 0};
    }
    return Prefix(TextView{text.data + start - 1, static_cast<uint8_t>(text.length - start + 1)},
                  count);
}

}  // namespace puftest
