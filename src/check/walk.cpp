// The walk: one header read per message, bodies stepped over by position.
#include "check/walk.h"

#include "base/ending.h"
#include "header/read_header.h"
#include "header/recognise.h"

namespace puftest {

namespace {

constexpr int64_t kCountInterval = 10;

// At namespace scope, because the read-ahead block is too large for the
// stack.
BufferFile file;
HeaderRead read;

// Only the last good header is ever shown, so the walk reads each header for
// its length alone and reads that one again, whole, when it is done.
void KeepLastGood(WalkState& state, BufferFormat format) {
    if (state.messageCount > 0) {
        file.position = state.lastMessageStart;
        ReadHeader(format, file, read, ReadFor::Record);
        state.lastGoodHeader = read.header;
    }
}

void Count(WalkState& state, Progress progress) {
    if (progress == Progress::Shown) {
        ShowCount(state.messageCount, state.countWidth);
    }
}

// After the last header: whether the last message ends where the file does.
// A declared end far past the file's end is a torn body only when nothing
// recognisable follows its start; otherwise the length lies, and cutting
// would take the messages behind it along.
Verdict EndTest(const WalkState& state, BufferFormat format) {
    if (EndsAtFileEnd(state.position, state.fileSize)) {
        return Verdict::Sound;
    }
    const int64_t bodyStart = state.lastMessageStart + state.lastHeaderSize;
    return FindRecognisableHeader(format, file, bodyStart) == kNoHeader ? Verdict::Incomplete
                                                                        : Verdict::WrongLength;
}

}  // namespace

WalkResult WalkOpenBuffer(FileHandle handle, BufferFormat format, Progress progress) {
    WalkResult result;
    WalkState& state = result.state;
    EndIfFailed(QueryFileIdentity(handle, &state.identity));
    state.fileSize = state.identity.size;
    if (state.fileSize <= kEmptyBufferLimit) {
        result.verdict = Verdict::Empty;
        return result;
    }
    AttachBufferFile(file, handle, state.fileSize);
    while (state.position < state.fileSize) {
        EndIfInterrupted();
        file.position = state.position;
        ReadHeader(format, file, read, ReadFor::Walk);
        // A transfer that broke inside a header after a whole message left
        // an incomplete last message like one that broke inside a body; a
        // torn first header leaves nothing before it worth keeping.
        const bool torn = read.status == HeaderStatus::Torn && state.messageCount > 0;
        // A message that does not move the walk forward cannot be stepped over
        // (the usual one moves it: tested first).
        if (!MovesOn(read) && !torn) {
            KeepLastGood(state, format);
            result.verdict = Verdict::Corrupt;
            return result;
        }
        ++state.messageCount;
        if (state.messageCount % kCountInterval == 0) {
            Count(state, progress);
        }
        state.lastMessageStart = state.position;
        state.lastHeaderSize = read.headerSize;
        if (torn) {
            result.verdict = Verdict::TornHeader;
            break;
        }
        state.position += read.headerSize + read.header.bodyLength;
    }
    Count(state, progress);
    if (result.verdict != Verdict::TornHeader) {
        result.verdict = EndTest(state, format);
    }
    KeepLastGood(state, format);
    return result;
}

WalkResult WalkBuffer(FileName name, BufferFormat format) {
    FileHandle handle;
    // The walk only reads; only a change after "j" asks for writing.
    const int error = OpenForReading(name.chars, name.length, &handle);
    if (error == kErrorInUse) {
        RefuseInUse();  // another run changes it now
    }
    EndIfFailed(error);
    WalkResult result = WalkOpenBuffer(handle, format, Progress::Shown);
    EndIfFailed(CloseFile(handle));
    return result;
}

}  // namespace puftest
