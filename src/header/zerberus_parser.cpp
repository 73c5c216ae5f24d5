// Zerberus netcall headers: eight unnamed lines in a fixed order.
#include "header/zerberus_parser.h"
#include "header/header_window.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

void ReadFieldLines(HeaderWindow& window, MessageHeader& header) {
    ReadLine(window, header.recipient, kRecipientCapacity);
    while (header.recipient.length > 0 &&
           header.recipient.chars[header.recipient.length - 1] == ' ') {
        --header.recipient.length;
    }
    ReadLine(window, header.subject, kSubjectCapacity);
    ReadLine(window, header.sender, kSenderKept);
    ReadLine(window, header.shortDate, kShortDateCapacity);
    // The route and the content type are read as the record once kept
    // them: only where the line lies matters.
    ReadLineView(window, window.spare, kMaxTextCapacity);
    ReadLine(window, header.messageId, kZerberusMessageIdKept);
    ReadLineView(window, window.spare, 1);
}

// The lines before the length, for the walk's read: consumed as the full
// read consumes them, nothing kept.
void SkipFieldLines(HeaderWindow& window) {
    constexpr int kFieldLines = kZerberusHeaderLines - 1;
    for (int line = SkipLinesInsideWindow(window, kFieldLines); line < kFieldLines; ++line) {
        ReadLineView(window, window.spare, 1);
    }
}

}  // namespace

void ParseZerberusHeader(HeaderWindow& window, MessageHeader& header) {
    if (window.lengthOnly) {
        SkipFieldLines(window);
    } else {
        ReadFieldLines(window, header);
    }
    // Looked at where it lies: only a line across the window's end is put
    // together in the window's spare line.
    const TextView lengthLine = ReadLineView(window, window.spare, kZerberusLengthKept);
    ParsedNumber parsed = ParseInt32(TrimView(lengthLine));
    header.bodyLength = parsed.value;
    window.lengthStatus = parsed.errorPosition;
    window.lengthCut = !window.lineEnded;
    window.headerEnded = window.lineEnded;
    window.lengthLineStart = window.lineStart;
    window.lengthLineCr = window.lineCr;
    window.lastLineStart = window.lineStart;
}

}  // namespace puftest
