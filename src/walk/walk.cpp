// The walk: one header read per message, bodies stepped over by position.
#include "walk/walk.h"

#include "header/read_header.h"
#include "header/recognise.h"
#include "walk/console_summary.h"

namespace puftest {

namespace {

constexpr int64_t kCountInterval = 10;

// Only the last good header is ever shown, so the walk reads each header for
// its length alone and reads that one again, whole, when it is done.
Outcome KeepLastGood(WalkMemory& memory, WalkState& state, BufferFormat format) {
    BufferFile& file = memory.file;
    HeaderRead& read = memory.read;
    if (state.messageCount > 0) {
        file.position = state.lastMessageStart;
        PUFTEST_RETURN_IF_NOT_OK(ReadHeader(format, file, memory.window, read, ReadFor::Record));
        state.lastGoodHeader = read.header;
    }
    return Succeeded();
}

Outcome Count(WalkState& state, Progress progress) {
    if (progress == Progress::Shown) {
        return ShowCount(state.messageCount, state.countLine);
    }
    return Succeeded();
}

// After the last header: whether the last message ends where the file does.
// A declared end far past the file's end is a torn body only when nothing
// recognisable follows its start; otherwise the length lies, and cutting
// would take the messages behind it along.
Outcome EndTest(WalkMemory& memory, const WalkState& state, BufferFormat format, Verdict* verdict) {
    *verdict = Verdict::Sound;
    if (EndsAtFileEnd(state.position, state.fileSize)) {
        return Succeeded();
    }
    const int64_t bodyStart = state.lastMessageStart + state.lastHeaderSize;
    // The walk's own header record is free here: the last good header is
    // read again after this.
    int64_t found = kNoHeader;
    PUFTEST_RETURN_IF_NOT_OK(
        FindRecognisableHeader(format, memory.file, memory.window, memory.read, bodyStart, &found));
    *verdict = found == kNoHeader ? Verdict::Incomplete : Verdict::WrongLength;
    return Succeeded();
}

// From the first message to the verdict, through the walk's header window.
Outcome WalkMessages(WalkMemory& memory, BufferFormat format, Progress progress,
                     WalkResult& result) {
    BufferFile& file = memory.file;
    HeaderRead& read = memory.read;
    WalkState& state = result.state;
    while (state.position < state.fileSize) {
        PUFTEST_RETURN_IF_INTERRUPTED();
        // The usual messages up to the next count, straight from the
        // read-ahead block; the rest one header at a time.
        WalkRun run{.position = state.position};
        if (const int64_t walked = WalkHeadersInBlock(
                format, file, kCountInterval - state.messageCount % kCountInterval, run);
            walked > 0) [[likely]] {
            state.messageCount += walked;
            state.lastMessageStart = run.lastStart;
            state.lastHeaderSize = run.lastHeaderSize;
            state.position = run.position;
            if (state.messageCount % kCountInterval == 0) {
                PUFTEST_RETURN_IF_NOT_OK(Count(state, progress));
            }
            continue;
        }
        file.position = state.position;
        PUFTEST_RETURN_IF_NOT_OK(ReadHeader(format, file, memory.window, read, ReadFor::Walk));
        // A transfer that broke inside a header after a whole message left
        // an incomplete last message like one that broke inside a body; a
        // torn first header leaves nothing before it worth keeping.
        const bool torn = read.status == HeaderStatus::Torn && state.messageCount > 0;
        // A message that does not move the walk forward cannot be stepped over
        // (the usual one moves it: tested first).
        if (!MovesOn(read) && !torn) {
            result.verdict = Verdict::Corrupt;
            return KeepLastGood(memory, state, format);
        }
        ++state.messageCount;
        if (state.messageCount % kCountInterval == 0) {
            PUFTEST_RETURN_IF_NOT_OK(Count(state, progress));
        }
        state.lastMessageStart = state.position;
        state.lastHeaderSize = read.headerSize;
        if (torn) {
            result.verdict = Verdict::TornHeader;
            break;
        }
        state.position += read.headerSize + read.header.bodyLength;
    }
    PUFTEST_RETURN_IF_NOT_OK(Count(state, progress));
    if (result.verdict != Verdict::TornHeader) {
        PUFTEST_RETURN_IF_NOT_OK(EndTest(memory, state, format, &result.verdict));
    }
    return KeepLastGood(memory, state, format);
}

}  // namespace

Outcome WalkOpenBuffer(WalkMemory& memory, FileHandle handle, BufferFormat format,
                       Progress progress, WalkResult* walked) {
    WalkResult& result = *walked;
    result = WalkResult{};
    WalkState& state = result.state;
    PUFTEST_RETURN_IF_FAILED(QueryFileIdentity(handle, &state.identity));
    state.fileSize = state.identity.size;
    if (state.fileSize <= kEmptyBufferLimit) {
        result.verdict = Verdict::Empty;
        return Succeeded();
    }
    AttachBufferFile(memory.file, handle, state.fileSize);
    // One window for every header of the walk, the last good one's second
    // read and the end test's search included.
    PUFTEST_RETURN_IF_NOT_OK(RequestHeaderWindow(format, &memory.window));
    const Outcome outcome = WalkMessages(memory, format, progress, result);
    ReleaseHeaderWindow(memory.window);
    memory.window = nullptr;
    return outcome;
}

Outcome WalkNamedBuffer(WalkMemory& memory, FileName name, BufferFormat format, WalkResult* walked,
                        bool* inUse) {
    *inUse = false;
    FileHandle handle;
    // The walk only reads; only a change after "j" asks for writing.
    const int error = OpenForReading(name.chars, name.length, &handle);
    if (error == kErrorInUse) {
        *inUse = true;
        return Succeeded();
    }
    PUFTEST_RETURN_IF_FAILED(error);
    PUFTEST_RETURN_IF_NOT_OK(WalkOpenBuffer(memory, handle, format, Progress::Shown, walked));
    PUFTEST_RETURN_IF_FAILED(CloseFile(handle));
    return Succeeded();
}

}  // namespace puftest
