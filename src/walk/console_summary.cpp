// The progress counter on the check line and the four-line message summary.
#include "walk/console_summary.h"

#include <cstring>

#include "base/console.h"
#include "base/messages.h"

namespace puftest {

namespace {

// Steps back over the whole previous count, so counts of six digits and more
// overwrite their predecessor instead of leaving digits behind.
void LayOut(CountLine& line, int64_t count) {
    const Text text = FormatInt64(count, kCountColumns);
    std::memset(line.bytes, messages::kBackspace, line.backspaces);
    std::memcpy(line.bytes + line.backspaces, text.chars, text.length);
    line.width = text.length;
    line.count = count;
}

// The walk shows every tenth count: ten more, carried through the digits
// where they stand. False when the count needs a column more than it has.
bool CountOnByTen(CountLine& line) {
    uint8_t* digits = line.bytes + line.backspaces;
    for (int i = line.width - 2; i >= 0; --i) {
        if (digits[i] == '9') {
            digits[i] = '0';
            continue;
        }
        digits[i] = digits[i] == ' ' ? '1' : static_cast<uint8_t>(digits[i] + 1);
        line.count += 10;
        return true;
    }
    return false;
}

}  // namespace

Outcome ShowCount(int64_t count, CountLine& line) {
    if (line.count < 0 || count != line.count + 10 || !CountOnByTen(line)) {
        LayOut(line, count);
    }
    // One write statement: on a terminal it shows at once; into a file it
    // joins the block being collected.
    PUFTEST_RETURN_IF_NOT_OK(
        WriteConsoleText(TextView{line.bytes, static_cast<uint8_t>(line.backspaces + line.width)}));
    // A count that took a column more is stepped back over whole next time:
    // the line is laid out again for it.
    if (line.backspaces != line.width) {
        line.backspaces = line.width;
        line.count = -1;
    }
    return Succeeded();
}

// The fields are the sender's text: data, never controls for the terminal.
Outcome ShowHeader(const MessageHeader& header) {
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleDataLine(View(messages::kLabelSender), header.sender));
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleDataLine(View(messages::kLabelSubject), header.subject));
    PUFTEST_RETURN_IF_NOT_OK(
        WriteConsoleDataLine(View(messages::kLabelRecipient), header.recipient));
    return WriteConsoleDataLine(View(messages::kLabelMessageId), header.messageId);
}

Outcome ShowCorruptBuffer(const WalkState& state) {
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLineEnd());
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLine(View(messages::kBufferCorrupt)));
    const MessageHeader& last = state.lastGoodHeader;
    if (last.sender.length != 0 || last.recipient.length != 0) {
        PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLineEnd());
        PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLine(View(messages::kLastReadable)));
        PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLineEnd());
        return ShowHeader(last);
    }
    return Succeeded();
}

Outcome ShowIncompleteMessage(const WalkState& state) {
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLineEnd());
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLine(View(messages::kLastIncomplete)));
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLineEnd());
    return ShowHeader(state.lastGoodHeader);
}

}  // namespace puftest
