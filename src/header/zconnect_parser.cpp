// ZCONNECT headers: keyword lines "NAME: value" up to the first empty line.
#include <cstring>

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

void Recipient(LineContext& c) {
    Text first = Left(c.value, 79);
    uint8_t q = Find(View(" ("), first);
    Assign(c.header.recipient, q > 0 ? Left(first, static_cast<uint8_t>(q - 1)) : first);
}

void Sender(LineContext& c) {
    uint8_t q = Find(View(" ("), c.value);
    if (q == 0) {
        Assign(c.header.sender, Left(c.value, 79));
        return;
    }
    // The comment runs from after " (" to the value's last character, which
    // is dropped unseen (normally the closing parenthesis).
    int count = c.value.length - (q + 2);
    Text comment = SubText(c.value, static_cast<int16_t>(q + 2), static_cast<int16_t>(count));
    Assign(c.header.realName, TrimView(comment));
    Assign(c.header.sender, Left(c.value, static_cast<uint8_t>(q - 1)));
}

void CreationDate(LineContext& c) {
    Assign(c.header.date, c.value);
    Assign(c.header.shortDate, SubText(c.header.date, 3, 10));
}

void BodyLength(LineContext& c) {
    ParsedNumber parsed = ParseInt32(c.value);
    c.header.bodyLength = parsed.value;
    c.window.lengthStatus = parsed.errorPosition;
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
    Text rest = Append(TrimView(c.value), View(" "));
    while (rest.length > 0) {
        uint8_t space = CharPos(' ', rest);
        if (Equal(Left(rest, static_cast<uint8_t>(space - 1)), View("EB"))) {
            c.header.attributes |= attrEbStatus;
        }
        rest = FromPos(rest, static_cast<uint8_t>(space + 1));
    }
}

void NetType(LineContext& c) {
    c.header.netType = static_cast<uint8_t>(Clamp(IntVal(c.value), 0, 99));
}

void Archive(LineContext& c) {
    c.header.archiveFlag = true;
}

void AttributeWord(LineContext& c) {
    c.header.attributes = static_cast<uint16_t>(HexVal(Left(c.value, 4)) & 0xFFFF);
}

// Fields that take the value's first characters, up to their capacity.
template <auto Field>
void Store(LineContext& c) {
    Assign(c.header.*Field, c.value);
}

struct NameEntry {
    const char* name;
    Handler handle;
};

const NameEntry kNames[] = {
    {"EMP", Recipient},
    {"ABS", Sender},
    {"BET", Store<&MessageHeader::subject>},
    {"ROT", Store<&MessageHeader::route>},
    {"MID", Store<&MessageHeader::messageId>},
    {"EDA", CreationDate},
    {"LEN", BodyLength},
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

Handler FindHandler(const uint8_t* name, std::size_t length) {
    for (const NameEntry& entry : kNames) {
        if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) {
            return entry.handle;
        }
    }
    return nullptr;
}

bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

}  // namespace

void ParseZConnectHeader(HeaderWindow& window, MessageHeader& header) {
    header.netType = 2;
    header.archiveFlag = false;
    Assign(header.contentType, View("T"));
    Text headerLine;
    do {
        ReadLine(window, headerLine, 255);
        if (headerLine.length == 0) {
            break;
        }
        uint8_t colon = CharPos(':', headerLine);
        if (colon == 0) {
            *window.valid = false;
            break;
        }
        // Only a..z are upper-cased in a name; other bytes stay as they are.
        uint8_t name[30];
        std::size_t nameLength = colon - 1 < 30 ? colon - 1 : 30;
        for (std::size_t i = 0; i < nameLength; ++i) {
            uint8_t ch = headerLine.chars[i];
            name[i] = ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 32) : ch;
        }
        int begin = colon;  // index of the byte after the colon
        while (begin < headerLine.length && IsBlank(headerLine.chars[begin])) {
            ++begin;
        }
        int end = headerLine.length;
        while (end > begin && headerLine.chars[end - 1] == ' ') {
            --end;
        }
        if (Handler handle = FindHandler(name, nameLength)) {
            LineContext context{
                header, window,
                TextView{headerLine.chars + begin, static_cast<uint8_t>(end - begin)}};
            handle(context);
        }
        // Only an empty line ends the header, never a line whose value is empty.
    } while (*window.valid);
}

}  // namespace puftest
