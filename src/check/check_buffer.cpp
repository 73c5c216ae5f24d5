// The walk: one header read per message, bodies stepped over by position.
#include "check/check_buffer.h"

#include "base/console.h"
#include "base/ending.h"
#include "base/globals.h"
#include "base/messages.h"
#include "header/read_header.h"

namespace puftest {

namespace {

// A file of a few bytes holds no mail: it is what is left when a buffer was
// emptied (a stray line end, an end-of-file mark), so it is reported as empty
// rather than walked as a header.
constexpr int64_t kEmptyBufferLimit = 8;
// A last message may end up to two bytes past the file's end: a transfer that
// drops the final line end (CR LF) of a body has lost no mail.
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
    EndRun(kExitNotDone);
}

// The walk reads headers into two records in turn, so the last good one stays
// where it was read; it is copied into the state only when a report is about
// to show it, not once per message.
struct HeaderPair {
    MessageHeader records[2];
    int current = 0;  // the record the next header is read into
};

// Holds the read-ahead block, too large for the stack. At namespace scope it
// is set up before the run, with no guard to test on the way in.
BufferFile file;

void KeepLastGood(WalkState& state, const HeaderPair& headers) {
    if (state.messageCount > 0) {
        state.lastGoodHeader = headers.records[headers.current ^ 1];
    }
}

}  // namespace

void CheckBuffer() {
    FileHandle handle;
    // The walk only reads; only the cut, after "j", asks for writing.
    EndIfFailed(OpenForReading(bufferFileName.chars, bufferFileName.length, &handle));
    WalkState state;
    EndIfFailed(QueryFileIdentity(handle, &state.identity));
    state.fileSize = state.identity.size;
    if (state.fileSize <= kEmptyBufferLimit) {
        FatalError(View(messages::kBufferEmpty));
    }
    AttachBufferFile(file, handle, state.fileSize);
    HeaderPair headers;
    bool torn = false;
    while (state.position < state.fileSize) {
        EndIfInterrupted();
        file.position = state.position;
        int64_t headerSize = 0;
        bool valid = false;
        HeaderAtFileEnd atEnd;
        MessageHeader& header = headers.records[headers.current];
        ReadHeader(bufferFormat, file, headerSize, header, valid, atEnd);
        // A transfer that broke inside a header after a whole message left
        // an incomplete last message like one that broke inside a body; a
        // torn first header leaves nothing before it worth keeping.
        torn = atEnd.torn && state.messageCount > 0;
        const bool whole = valid || atEnd.whole;
        // A message that does not move the walk forward cannot be stepped over.
        if (!torn && (!whole || headerSize + header.bodyLength <= 0)) {
            KeepLastGood(state, headers);
            ReportCorruptBuffer(state);
        }
        headers.current ^= 1;
        ++state.messageCount;
        if (state.messageCount % kCountInterval == 0) {
            ShowCount(state.messageCount, state.countWidth);
        }
        state.lastMessageStart = state.position;
        if (torn) {
            break;
        }
        state.position += headerSize + header.bodyLength;
    }
    ShowCount(state.messageCount, state.countWidth);
    EndIfFailed(CloseFile(handle));
    if (!torn && state.position - state.fileSize <= kEndTolerance) {
        return;
    }
    KeepLastGood(state, headers);
    OfferRemoval(state);
}

}  // namespace puftest
