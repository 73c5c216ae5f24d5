// ZCONNECT headers: keyword lines "NAME: value" up to the first empty line.
#include <cstring>
#include <limits>
#include <string>

#include "header/header_window.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

struct LineContext {
    MessageHeader& header;
    HeaderWindow& window;
    TextView value;
};

using Handler = void (*)(LineContext&);

// The handlers cut the value through views (Prefix, Middle, TrimView), so no
// line is copied twice.

void Recipient(LineContext& c) {
    TextView first = Prefix(c.value, 79);
    uint8_t q = Find(View(" ("), first);
    Assign(c.header.recipient, q > 0 ? Prefix(first, q - 1) : first);
}

void Sender(LineContext& c) {
    uint8_t q = Find(View(" ("), c.value);
    if (q == 0) {
        Assign(c.header.sender, Prefix(c.value, 79));
        return;
    }
    // The comment runs from after " (" to the value's last character, which
    // is dropped unseen (normally the closing parenthesis).
    int count = c.value.length - (q + 2);
    Assign(c.header.realName, TrimView(Middle(c.value, q + 2, count)));
    Assign(c.header.sender, Prefix(c.value, q - 1));
}

void CreationDate(LineContext& c) {
    Assign(c.header.date, c.value);
    Assign(c.header.shortDate, Middle(c.header.date, 3, 10));
}

void BodyLength(LineContext& c) {
    ParsedNumber parsed = ParseInt32(c.value);
    c.header.bodyLength = parsed.value;
    c.window.lengthStatus = parsed.errorPosition;
    c.window.lengthCut = !c.window.lineEnded;
    c.window.lengthLineStart = c.window.lineStart;
    c.window.lengthLineCr = c.window.lineCr;
}

void ContentTypeFromTyp(LineContext& c) {
    if (Equal(UpperCase(c.value), View("BIN"))) {
        Assign(c.header.contentType, View("B"));
    }
}

void BinaryContent(LineContext& c) {
    Assign(c.header.contentType, View("B"));
}

void Priority(LineContext& c) {
    c.header.priority = static_cast<uint8_t>(Clamp(IntVal(c.value), 0, 20));
}

void EbHeader(LineContext& c) {
    c.header.attributes |= attrEbHeader;
}

void Status(LineContext& c) {
    if (c.value.length == 0) {
        return;
    }
    // Words end at every single space, so two spaces in a row give an empty
    // word; the last word ends with the trimmed value.
    TextView rest = TrimView(c.value);
    for (;;) {
        uint8_t space = CharPos(' ', rest);
        if (Equal(Prefix(rest, space == 0 ? rest.length : space - 1), View("EB"))) {
            c.header.attributes |= attrEbStatus;
        }
        if (space == 0) {
            return;
        }
        rest = TextView{rest.data + space, static_cast<uint8_t>(rest.length - space)};
    }
}

void NetType(LineContext& c) {
    c.header.netType = static_cast<uint8_t>(Clamp(IntVal(c.value), 0, 99));
}

void Archive(LineContext& c) {
    c.header.archiveFlag = true;
}

void AttributeWord(LineContext& c) {
    c.header.attributes = static_cast<uint16_t>(HexVal(Prefix(c.value, 4)) & 0xFFFF);
}

// Fields that take the value's first characters, up to their capacity.
template <auto Field>
void Store(LineContext& c) {
    Assign(c.header.*Field, c.value);
}

// A name of up to eight bytes packed into one number, so that a table entry
// is compared in one step. Longer names are in no entry and match nothing.
constexpr std::size_t kLongestName = 8;

constexpr uint64_t NameKey(const char* name, std::size_t length) {
    uint64_t key = 0;
    for (std::size_t i = 0; i < length; ++i) {
        key = key << 8 | static_cast<uint8_t>(name[i]);
    }
    return key;
}

struct NameEntry {
    uint64_t key = 0;
    // An empty slot: a length no name can have. A key holds only a name's
    // last eight bytes, so a name of nine with eight NUL bytes at its end has
    // the key of an empty slot, and nothing but the length tells them apart.
    std::size_t length = std::numeric_limits<std::size_t>::max();
    Handler handle = nullptr;
    uint8_t mark = 0;  // kNameEmp ... for the names every message has

    constexpr NameEntry() = default;
    constexpr NameEntry(const char* name, Handler h, uint8_t m = 0)
        : key(NameKey(name, std::char_traits<char>::length(name))),
          length(std::char_traits<char>::length(name)),
          handle(h),
          mark(m) {}
};

constexpr NameEntry kNames[] = {
    {"EMP", Recipient, kNameEmp},
    {"ABS", Sender, kNameAbs},
    {"BET", Store<&MessageHeader::subject>, kNameBet},
    {"ROT", Store<&MessageHeader::route>},
    {"MID", Store<&MessageHeader::messageId>},
    {"EDA", CreationDate, kNameEda},
    {"LEN", BodyLength, kNameLen},
    {"BEZ", Store<&MessageHeader::reference>},
    {"MAILER", Store<&MessageHeader::mailer>},
    {"FILE", Store<&MessageHeader::fileName>},
    {"DDA", Store<&MessageHeader::fileDate>},
    {"TYP", ContentTypeFromTyp},
    {"PRIO", Priority},
    {"EB", EbHeader},
    {"STAT", Status},
    {"X-QV-NTP", NetType},
    {"X-QV-ARC", Archive},
    {"X-QV-BOX", Store<&MessageHeader::boxName>},
    {"X-QV-PNT", Store<&MessageHeader::pointName>},
    {"X-QV-BST", Store<&MessageHeader::bstText>},
    {"X-QV-ATT", AttributeWord},
    {"X-QV-FTO", Store<&MessageHeader::ftoText>},
    {"ABR", Store<&MessageHeader::realName>},
    {"BIN", BinaryContent},
    {"MAL", Store<&MessageHeader::mailer>},
};

// Every name has a slot of its own, found by a multiplicative hash of its key;
// the multiplier was picked so that the names of the table do not collide.
constexpr int kSlotBits = 6;
constexpr uint64_t kSlotMultiplier = 0xcc55c2eb8b2e19e1u;

constexpr std::size_t SlotOf(uint64_t key) {
    return static_cast<std::size_t>(key * kSlotMultiplier >> (64 - kSlotBits));
}

struct NameSlots {
    NameEntry slots[std::size_t{1} << kSlotBits];
    bool collided = false;
};

constexpr NameSlots PlaceNames() {
    NameSlots table;
    for (const NameEntry& entry : kNames) {
        NameEntry& slot = table.slots[SlotOf(entry.key)];
        table.collided = table.collided || slot.handle != nullptr;
        slot = entry;
    }
    return table;
}

constexpr NameSlots kSlots = PlaceNames();
static_assert(!kSlots.collided, "two header names share a slot: pick another multiplier");

// The key holds the name's last eight bytes; a longer name matches nothing.
const NameEntry* FindName(uint64_t key, std::size_t length) {
    const NameEntry& slot = kSlots.slots[SlotOf(key)];
    return slot.key == key && slot.length == length ? &slot : nullptr;
}

// The entry of a name as it stands before its colon: only a..z are
// upper-cased, other bytes stay as they are.
const NameEntry* EntryOf(const uint8_t* name, std::size_t length) {
    if (length == 0 || length > kLongestName) {
        return nullptr;
    }
    uint64_t key = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t ch = name[i];
        key = key << 8 | (ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 32) : ch);
    }
    return FindName(key, length);
}

// The walk's read looks for one name only. Clearing bit 5 upper-cases a
// letter and turns no other byte into L, E or N.
const NameEntry* LengthEntryOf(const uint8_t* name, std::size_t length) {
    static const NameEntry* const kLength = FindName(NameKey("LEN", 3), 3);
    const bool isLength = length == 3 && (name[0] & 0xDF) == 'L' && (name[1] & 0xDF) == 'E' &&
                          (name[2] & 0xDF) == 'N';
    return isLength ? kLength : nullptr;
}

}  // namespace

bool IsHeaderName(const uint8_t* bytes, std::size_t length) {
    return EntryOf(bytes, length) != nullptr;
}

uint8_t MessageNameMark(const uint8_t* bytes, std::size_t length) {
    const NameEntry* entry = EntryOf(bytes, length);
    return entry == nullptr ? 0 : static_cast<uint8_t>(entry->mark & kEveryMessageName);
}

void ParseZConnectHeader(HeaderWindow& window, MessageHeader& header) {
    if (!window.lengthOnly) {
        header.netType = 2;
        header.archiveFlag = false;
        Assign(header.contentType, View("T"));
    }
    // Holds only a line that runs past the window's end; kept between
    // headers so it is not cleared for each one (no header reads it twice).
    static Text headerLine;
    bool firstLine = true;
    do {
        const WindowLine next = ReadLineWithColon(window, headerLine, kZConnectLineKept);
        const TextView line = next.text;
        if (line.length == 0) {
            // An empty line that the file cut is no header end: nothing of
            // it was there.
            window.headerEnded = window.lineEnded;
            window.lastLineStart = window.lineStart;
            break;
        }
        if (next.colon < 0) {
            window.malformed = window.lineEnded;
            window.valid = false;
            // A search goes on inside this line: its colon may lie past the
            // bytes kept.
            window.lastLineStart = window.lineStart;
            break;
        }
        const int colon = next.colon;
        const NameEntry* entry = window.lengthOnly
                                     ? LengthEntryOf(line.data, static_cast<std::size_t>(colon))
                                     : EntryOf(line.data, static_cast<std::size_t>(colon));
        if (entry != nullptr && (!window.lengthOnly || (entry->mark & kNameLen) != 0)) {
            LineContext context{
                header, window,
                FieldValue(line.data, static_cast<std::size_t>(colon), line.length)};
            entry->handle(context);
            window.namesSeen |= entry->mark;
        }
        window.firstLineNamed = window.firstLineNamed || (firstLine && entry != nullptr);
        firstLine = false;
        // Only an empty line ends the header, never a line whose value is empty.
    } while (window.valid);
}

}  // namespace puftest
