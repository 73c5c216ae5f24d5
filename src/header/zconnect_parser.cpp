// ZCONNECT headers: keyword lines "NAME: value" up to the first empty line.
#include "header/zconnect_parser.h"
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
    // The address ends before " (", where its comment begins.
    Assign(c.header.sender, Prefix(c.value, q - 1));
}

// The date without its century: its characters 3 to 12.
void CreationDate(LineContext& c) {
    Assign(c.header.shortDate, Middle(c.value, 3, kShortDateCapacity));
}

void BodyLength(LineContext& c) {
    ParsedNumber parsed = ParseInt32(c.value);
    c.header.bodyLength = parsed.value;
    c.window.lengthStatus = parsed.errorPosition;
    c.window.lengthCut = !c.window.lineEnded;
    c.window.lengthLineStart = c.window.lineStart;
    c.window.lengthLineCr = c.window.lineCr;
}

// Fields that take the value's first characters, up to their capacity.
template <auto Field>
void Store(LineContext& c) {
    Assign(c.header.*Field, c.value);
}

// The handler of each name whose value the record keeps, in the order of
// ZConnectName; the other names' values are read and kept nowhere.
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
    set(ZConnectName::Mid, Store<&MessageHeader::messageId>);
    set(ZConnectName::Eda, CreationDate);
    set(ZConnectName::Len, BodyLength);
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
    bool firstLine = true;
    do {
        const WindowLine next = ReadLineWithColon(window, window.spare, kZConnectLineKept);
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
            if (const Handler handle = kHandlers.of[static_cast<std::size_t>(name)]) {
                handle(context);
            }
            window.namesSeen |= MessageNameMark(name);
        }
        window.firstLineNamed = window.firstLineNamed || (firstLine && named);
        firstLine = false;
        // Only an empty line ends the header, never a line whose value is empty.
    } while (window.valid);
}

}  // namespace puftest
