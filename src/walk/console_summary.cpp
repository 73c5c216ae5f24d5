// The progress counter on the check line and the four-line message summary.
#include "walk/console_summary.h"
#include "base/console.h"
#include "base/messages.h"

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
