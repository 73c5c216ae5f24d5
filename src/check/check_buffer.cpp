// The walk: one header read per message, bodies stepped over by position.
#include "check/check_buffer.h"

#include "driver/console.h"
#include "driver/ending.h"
#include "driver/globals.h"
#include "driver/messages.h"
#include "header/header_window.h"

namespace puftest {

namespace {

constexpr int64_t kEmptyBufferLimit = 8;
constexpr int64_t kEndTolerance = 2;
constexpr int64_t kCountInterval = 10;

[[noreturn]] void ReportCorruptBuffer(const WalkState& state) {
    ConsoleLineEnd();
    ConsoleLine(View(messages::kBufferCorrupt));
    const MessageHeader& last = state.lastGoodHeader;
    if (last.sender.length != 0 || last.recipient.length != 0) {
        ConsoleLineEnd();
        ConsoleLine(View(messages::kLastReadable));
        ConsoleLineEnd();
        ShowHeader(last);
    }
    EndRun(1);
}

}  // namespace

void CheckBuffer() {
    FileHandle handle;
    Check(OpenForReadWrite(bufferFileName.chars, bufferFileName.length, &handle));
    WalkState state;
    Check(QueryFileIdentity(handle, &state.identity));
    state.fileSize = state.identity.size;
    if (state.fileSize <= kEmptyBufferLimit) {
        FatalError(View(messages::kBufferEmpty));
    }
    static BufferFile file;  // holds the read-ahead block; too large for the stack
    AttachBufferFile(file, handle, state.fileSize);
    MessageHeader header;
    while (state.position < state.fileSize) {
        CheckInterrupt();
        file.position = state.position;
        int64_t headerSize = 0;
        bool valid = false;
        ReadHeader(bufferFormat, file, headerSize, header, valid);
        if (!valid) {
            ReportCorruptBuffer(state);
        }
        // A message that does not move the walk forward cannot be stepped over.
        const int64_t messageSize = headerSize + header.bodyLength;
        if (messageSize <= 0) {
            ReportCorruptBuffer(state);
        }
        state.lastGoodHeader = header;
        ++state.messageCount;
        if (state.messageCount % kCountInterval == 0) {
            ShowCount(state.messageCount, state.countWidth);
        }
        state.lastMessageStart = state.position;
        state.position += messageSize;
    }
    ShowCount(state.messageCount, state.countWidth);
    Check(CloseFile(handle));
    if (state.position - state.fileSize <= kEndTolerance) {
        return;
    }
    OfferRemoval(state);
}

}  // namespace puftest
