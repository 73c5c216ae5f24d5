// The progress counter on the check line and the four-line message summary.
#include "base/console.h"
#include "base/messages.h"
#include "check/walk.h"

namespace puftest {

Outcome ShowCount(int64_t count, int& countWidth) {
    // Step back over the whole previous count, so counts of six digits and
    // more overwrite their predecessor instead of leaving digits behind.
    uint8_t backspaces[kMaxTextCapacity];
    int n = countWidth < kMaxTextCapacity ? countWidth : kMaxTextCapacity;
    for (int i = 0; i < n; ++i) {
        backspaces[i] = messages::kBackspace;
    }
    Text text = FormatInt64(count, 5);
    // One write statement: on a terminal it shows at once; into a file it
    // joins the block being collected.
    PUFTEST_RETURN_IF_NOT_OK(
        WriteConsoleText(Append(TextView{backspaces, static_cast<uint8_t>(n)}, text)));
    countWidth = text.length;
    return Succeeded();
}

// The fields are the sender's text: data, never controls for the terminal.
void ShowHeader(const MessageHeader& header) {
    ConsoleDataLine(View(messages::kLabelSender), header.sender);
    ConsoleDataLine(View(messages::kLabelSubject), header.subject);
    ConsoleDataLine(View(messages::kLabelRecipient), header.recipient);
    ConsoleDataLine(View(messages::kLabelMessageId), header.messageId);
}

void ShowCorruptBuffer(const WalkState& state) {
    ConsoleLineEnd();
    ConsoleLine(View(messages::kBufferCorrupt));
    const MessageHeader& last = state.lastGoodHeader;
    if (last.sender.length != 0 || last.recipient.length != 0) {
        ConsoleLineEnd();
        ConsoleLine(View(messages::kLastReadable));
        ConsoleLineEnd();
        ShowHeader(last);
    }
}

void ShowIncompleteMessage(const WalkState& state) {
    ConsoleLineEnd();
    ConsoleLine(View(messages::kLastIncomplete));
    ConsoleLineEnd();
    ShowHeader(state.lastGoodHeader);
}

}  // namespace puftest
