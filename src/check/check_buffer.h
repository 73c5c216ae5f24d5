// The buffer check: the walk over all messages, the corrupt-buffer report, the
// end test and the removal of an incomplete last message.
#pragma once

#include <cstdint>

#include "header/message_header.h"
#include "platform/platform.h"

namespace puftest {

struct WalkState {
    int64_t fileSize = 0;
    int64_t position = 0;  // start of the message about to be read
    int64_t lastMessageStart = 0;
    int64_t messageCount = 0;
    MessageHeader lastGoodHeader;
    // What the walk saw of the file, so the removal can tell whether anything
    // changed it while the question waited.
    FileIdentity identity;
    // Columns of the count on screen, stepped back over by the next count.
    int countWidth = 5;
};

// Returns only when the run is to end with the verdict "Pufferdatei ist ok.".
void CheckBuffer();
// Returns when the user declines; otherwise ends the run itself.
void OfferRemoval(const WalkState& state);

void ShowCount(int64_t count, int& countWidth);
void ShowHeader(const MessageHeader& header);

}  // namespace puftest
