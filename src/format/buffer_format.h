// The two buffer formats and the rules of their bytes that every reader
// shares: the line end, the sizes and capacities the readers keep to, and the
// names of a ZCONNECT header. Detection, the format decision, the header
// window, the walk's one-pass read, the search, the walk and the repair plan
// take them from here; the fast paths call the line-end step inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/text_helpers.h"

namespace puftest {

// The byte values are the stored form of the choice.
enum class BufferFormat : uint8_t {
    ZerberusNetcall = 0,
    ZConnect = 1,
};

// A file of this many bytes or fewer holds no mail: it is what is left when
// a buffer was emptied (a stray line end, an end-of-file mark), so it is
// reported as empty rather than walked as a header.
inline constexpr int64_t kEmptyBufferLimit = 8;
// A last message may end up to two bytes past the file's end: a transfer that
// drops the final line end (CR LF) of a body has lost no mail.
inline constexpr int64_t kEndTolerance = 2;

// Whether a message that ends at `end` is the last one of a file of `size`
// bytes, as a walk on from it would find.
inline bool EndsAtFileEnd(int64_t end, int64_t size) {
    return end >= size && end - size <= kEndTolerance;
}

// The header window's size for each format: large enough for the usual
// header in one read.
inline constexpr uint16_t kZConnectWindow = 1000;
inline constexpr uint16_t kZerberusWindow = 400;

// What the parsers keep of a line: a ZCONNECT line's first 255 bytes; of the
// eight lines of a Zerberus header, the length line's first 20.
inline constexpr uint8_t kZConnectLineKept = 255;
inline constexpr int kZerberusHeaderLines = 8;
inline constexpr uint8_t kZerberusLengthKept = 20;

// The capacities of the header fields the tool shows or looks at, and what
// the parsers take of a line for them where that is less.
inline constexpr int kRecipientCapacity = 79;
inline constexpr int kSubjectCapacity = 40;
inline constexpr int kSenderCapacity = 80;
inline constexpr int kSenderKept = 79;  // of a line without a comment in " ("
inline constexpr int kShortDateCapacity = 10;
inline constexpr int kMessageIdCapacity = 60;
inline constexpr int kZerberusMessageIdKept = 19;

// The line end. A line ends at its CR, and an LF right after that CR belongs
// to the line end; a lone LF is an ordinary character. Reading as text
// (detection, the format decision) also ends at Ctrl-Z; the header window
// reads on past it.

// Past the line end whose CR is bytes[cr]; bytes[cr + 1] must be readable.
[[gnu::always_inline]] inline std::size_t PastLineEnd(const uint8_t* bytes, std::size_t cr) {
    return cr + (bytes[cr + 1] == kLf ? 2 : 1);
}

// The same where only `fill` bytes are at hand: a CR that is the last of them
// leaves the line end open (*open set), and an LF that comes first after it
// still belongs to it (ClosingLf).
[[gnu::always_inline]] inline std::size_t PastLineEndWithin(const uint8_t* bytes, std::size_t cr,
                                                            std::size_t fill, bool* open) {
    if (cr + 1 < fill) {
        return PastLineEnd(bytes, cr);
    }
    *open = true;
    return cr + 1;
}

// How many of the next `fill` bytes close a line end left open: its LF, or
// nothing.
inline std::size_t ClosingLf(const uint8_t* bytes, std::size_t fill) {
    return fill > 0 && bytes[0] == kLf ? 1 : 0;
}

// Whether a line begins at bytes[at], which is no LF: at the start of the
// bytes or right after the line end before it. The two bytes before
// bytes[at] must be readable as far as there are any.
[[gnu::always_inline]] inline bool LineBeginsAt(const uint8_t* bytes, std::size_t at) {
    if (at == 0 || bytes[at - 1] == kCr) {
        return true;
    }
    return bytes[at - 1] == kLf && at >= 2 && bytes[at - 2] == kCr;
}

// Whether the line that ends at the CR bytes[cr] is empty: it begins there.
[[gnu::always_inline]] inline bool EmptyLineEndsAt(const uint8_t* bytes, std::size_t cr) {
    return LineBeginsAt(bytes, cr);
}

// Whether text read as text ends at the byte: at Ctrl-Z.
inline bool EndsText(uint8_t byte) {
    return byte == kCtrlZ;
}
// Where such text ends inside the bytes: at the first Ctrl-Z, or nullptr when
// none is there.
inline const uint8_t* TextEndIn(const uint8_t* bytes, std::size_t length) {
    return static_cast<const uint8_t*>(std::memchr(bytes, kCtrlZ, length));
}

// The names a ZCONNECT header line can begin with, before its colon; the
// parser's handlers go by their order.
enum class ZConnectName : uint8_t {
    Emp,
    Abs,
    Bet,
    Rot,
    Mid,
    Eda,
    Len,
    Bez,
    Mailer,
    File,
    Dda,
    Typ,
    Prio,
    Eb,
    Stat,
    XQvNtp,
    XQvArc,
    XQvBox,
    XQvPnt,
    XQvBst,
    XQvAtt,
    XQvFto,
    Abr,
    Bin,
    Mal,
};
inline constexpr std::size_t kZConnectNameCount = 25;
static_assert(static_cast<std::size_t>(ZConnectName::Mal) + 1 == kZConnectNameCount);
inline constexpr const char* kZConnectNames[kZConnectNameCount] = {
    "EMP",      "ABS",      "BET",      "ROT",      "MID",      "EDA",      "LEN",
    "BEZ",      "MAILER",   "FILE",     "DDA",      "TYP",      "PRIO",     "EB",
    "STAT",     "X-QV-NTP", "X-QV-ARC", "X-QV-BOX", "X-QV-PNT", "X-QV-BST", "X-QV-ATT",
    "X-QV-FTO", "ABR",      "BIN",      "MAL",
};
// The lengths the names have, the longest first: a name lies at most
// kZConnectNameLengths[0] bytes before its colon.
inline constexpr std::size_t kZConnectNameLengths[] = {8, 6, 4, 3, 2};

// The name the bytes are, compared as the parser compares them (only a..z
// taken as upper case), or false.
bool FindZConnectName(const uint8_t* bytes, std::size_t length, ZConnectName* name);
inline bool IsHeaderName(const uint8_t* bytes, std::size_t length) {
    ZConnectName name{};
    return FindZConnectName(bytes, length, &name);
}

// The four names every ZCONNECT message has, which also tell its format from
// Zerberus: EMP, ABS, EDA and BET, one bit each.
inline constexpr uint8_t kNameEmp = 1;
inline constexpr uint8_t kNameAbs = 2;
inline constexpr uint8_t kNameEda = 4;
inline constexpr uint8_t kNameBet = 8;
inline constexpr uint8_t kEveryMessageName = kNameEmp | kNameAbs | kNameEda | kNameBet;

// The bit of one of the four names, 0 for any other.
inline uint8_t MessageNameMark(ZConnectName name) {
    switch (name) {
        case ZConnectName::Emp:
            return kNameEmp;
        case ZConnectName::Abs:
            return kNameAbs;
        case ZConnectName::Eda:
            return kNameEda;
        case ZConnectName::Bet:
            return kNameBet;
        default:
            return 0;
    }
}
// Which of the four names the bytes are, 0 for any other.
inline uint8_t MessageNameMark(const uint8_t* bytes, std::size_t length) {
    ZConnectName name{};
    return FindZConnectName(bytes, length, &name) ? MessageNameMark(name) : 0;
}

// Whether the four bytes from `line` on are LEN and its colon, a..z taken as
// upper case: the walk looks for this one name only. Clearing bit 5
// upper-cases a letter and turns no other byte into L, E or N.
inline bool IsLengthName(uint32_t firstFour) {
    constexpr uint32_t kLength =
        uint32_t{':'} << 24 | uint32_t{'N'} << 16 | uint32_t{'E'} << 8 | uint32_t{'L'};
    return (firstFour & 0xFFDFDFDF) == kLength;
}
inline bool IsLengthName(const uint8_t* line) {
    return IsLengthName(uint32_t{line[0]} | uint32_t{line[1]} << 8 | uint32_t{line[2]} << 16 |
                        uint32_t{line[3]} << 24);
}
// Of a LEN line whose number the repair corrects, the name and its colon stay
// as they are, case and all; a header without one gets a line of its own.
inline constexpr int64_t kLengthNameWithColon = 4;
inline constexpr char kNewLengthLineStart[] = "LEN: ";

}  // namespace puftest
