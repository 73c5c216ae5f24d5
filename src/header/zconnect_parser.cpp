// ZCONNECT headers: keyword lines "NAME: value" up to the first empty line.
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
    TextView first = Prefix(c.value, kRecipientCapacity);
    uint8_t q = Find(View(" ("), first);
    Assign(c.header.recipient, q > 0 ? Prefix(first, q - 1) : first);
}

void Sender(LineContext& c) {
    uint8_t q = Find(View(" ("), c.value);
    if (q == 0) {
        Assign(c.header.sender, Prefix(c.value, kSenderKept));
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

// The handler of each name, in the order of ZConnectName.
struct Handlers {
    Handler of[kZConnectNameCount] = {};
};

constexpr Handlers MakeHandlers() {
    Handlers h;
    const auto set = [&h](ZConnectName name, Handler handle) {
        h.of[static_cast<std::size_t>(name)] = handle;
    };
    set(ZConnectName::Emp, Recipient);
    set(ZConnectName::Abs, Sender);
    set(ZConnectName::Bet, Store<&MessageHeader::subject>);
    set(ZConnectName::Rot, Store<&MessageHeader::route>);
    set(ZConnectName::Mid, Store<&MessageHeader::messageId>);
    set(ZConnectName::Eda, CreationDate);
    set(ZConnectName::Len, BodyLength);
    set(ZConnectName::Bez, Store<&MessageHeader::reference>);
    set(ZConnectName::Mailer, Store<&MessageHeader::mailer>);
    set(ZConnectName::File, Store<&MessageHeader::fileName>);
    set(ZConnectName::Dda, Store<&MessageHeader::fileDate>);
    set(ZConnectName::Typ, ContentTypeFromTyp);
    set(ZConnectName::Prio, Priority);
    set(ZConnectName::Eb, EbHeader);
    set(ZConnectName::Stat, Status);
    set(ZConnectName::XQvNtp, NetType);
    set(ZConnectName::XQvArc, Archive);
    set(ZConnectName::XQvBox, Store<&MessageHeader::boxName>);
    set(ZConnectName::XQvPnt, Store<&MessageHeader::pointName>);
    set(ZConnectName::XQvBst, Store<&MessageHeader::bstText>);
    set(ZConnectName::XQvAtt, AttributeWord);
    set(ZConnectName::XQvFto, Store<&MessageHeader::ftoText>);
    set(ZConnectName::Abr, Store<&MessageHeader::realName>);
    set(ZConnectName::Bin, BinaryContent);
    set(ZConnectName::Mal, Store<&MessageHeader::mailer>);
    return h;
}

constexpr Handlers kHandlers = MakeHandlers();

// The name a line begins with; for the walk's read, only LEN counts.
bool NameOfLine(const HeaderWindow& window, TextView line, int colon, ZConnectName* name) {
    if (window.lengthOnly) {
        *name = ZConnectName::Len;
        return colon == 3 && IsLengthName(line.data);
    }
    return FindZConnectName(line.data, static_cast<std::size_t>(colon), name);
}

}  // namespace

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
        ZConnectName name{};
        const bool named = NameOfLine(window, line, colon, &name);
        if (named) {
            LineContext context{
                header, window,
                FieldValue(line.data, static_cast<std::size_t>(colon), line.length)};
            kHandlers.of[static_cast<std::size_t>(name)](context);
            window.namesSeen |= MessageNameMark(name);
        }
        window.firstLineNamed = window.firstLineNamed || (firstLine && named);
        firstLine = false;
        // Only an empty line ends the header, never a line whose value is empty.
    } while (window.valid);
}

}  // namespace puftest
