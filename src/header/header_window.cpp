// The header window: refilled block by block while lines are read, counting
// the bytes consumed and noticing when the file ends inside a header.
#include "header/header_window.h"

#include <cstring>
#include <type_traits>

#include "driver/ending.h"
#include "platform/platform.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

void MarkEndOfFile(HeaderWindow& window) {
    window.endOfFile = true;
    *window.valid = false;
}

void Refill(HeaderWindow& window) {
    std::size_t got = 0;
    Check(ReadFromBuffer(*window.file, window.bytes, window.windowCapacity, &got));
    window.windowFill = static_cast<uint16_t>(got);
    window.windowPos = 0;
    // A file shorter than its recorded size ends the header like its end does.
    if (got == 0) {
        MarkEndOfFile(window);
    }
}

void Advance(HeaderWindow& window) {
    if (window.endOfFile) {
        return;
    }
    ++window.windowPos;
    if (window.windowPos == window.windowFill) {
        if (AtEndOfBuffer(*window.file)) {
            MarkEndOfFile(window);
        } else {
            *window.headerSize += window.windowCapacity;
            Refill(window);
        }
    }
}

// Clears the record as ClearHeader does: a cleared record is all zero bytes.
// Cleared in pieces of 32 bytes it takes a few vector stores; for the whole
// record at once the compiler picks a string instruction that is several
// times slower on current x86 processors and cost the walk a tenth of its time.
void ClearRecord(MessageHeader& header) {
    static_assert(std::is_trivially_copyable_v<MessageHeader>);
    auto* bytes = reinterpret_cast<unsigned char*>(&header);
    constexpr std::size_t kPiece = 32;
    std::size_t done = 0;
    for (; done + kPiece <= sizeof header; done += kPiece) {
        std::memset(bytes + done, 0, kPiece);
    }
    std::memset(bytes + done, 0, sizeof header - done);
}

bool HasCurrentByte(const HeaderWindow& window) {
    return !window.endOfFile && window.windowPos < window.windowFill;
}

}  // namespace

void ReadLineBytes(HeaderWindow& window, uint8_t* target, uint8_t capacity, uint8_t* length) {
    std::size_t n = 0;
    while (HasCurrentByte(window)) {
        const uint8_t* start = window.bytes + window.windowPos;
        std::size_t available = static_cast<std::size_t>(window.windowFill - window.windowPos);
        const void* cr = std::memchr(start, kCr, available);
        std::size_t run = cr == nullptr
                              ? available
                              : static_cast<std::size_t>(static_cast<const uint8_t*>(cr) - start);
        std::size_t room = capacity - n;
        std::size_t keep = run < room ? run : room;
        std::memcpy(target + n, start, keep);
        n += keep;
        if (cr != nullptr) {
            window.windowPos =
                static_cast<int16_t>(static_cast<std::size_t>(window.windowPos) + run);
            break;
        }
        // The line runs on past this window: step onto its last byte and
        // advance, which refills or marks the end of the file.
        window.windowPos = static_cast<int16_t>(window.windowFill - 1);
        Advance(window);
    }
    *length = static_cast<uint8_t>(n);
    // A line end with at least one byte after it inside the window is stepped
    // over at once; only at the window's edge can Advance refill or end.
    if (HasCurrentByte(window) && window.windowPos + 2 < window.windowFill) {
        window.windowPos = static_cast<int16_t>(
            window.windowPos + (window.bytes[window.windowPos + 1] == kLf ? 2 : 1));
        return;
    }
    Advance(window);  // past the CR
    if (HasCurrentByte(window) && window.bytes[window.windowPos] == kLf) {
        Advance(window);
    }
}

TextView ReadLineView(HeaderWindow& window, Text& spare, uint8_t capacity) {
    // The line, its CR and the byte after the CR inside the window: no step
    // reaches the window's end, so none can refill or end the file.
    if (HasCurrentByte(window)) {
        const uint8_t* start = window.bytes + window.windowPos;
        const auto available = static_cast<std::size_t>(window.windowFill - window.windowPos);
        const auto* cr = static_cast<const uint8_t*>(std::memchr(start, kCr, available));
        const auto run = cr == nullptr ? available : static_cast<std::size_t>(cr - start);
        if (run + 2 < available) {
            const std::size_t lineEnd = start[run + 1] == kLf ? 2 : 1;
            window.windowPos =
                static_cast<int16_t>(static_cast<std::size_t>(window.windowPos) + run + lineEnd);
            return TextView{start, static_cast<uint8_t>(run < capacity ? run : capacity)};
        }
    }
    ReadLine(window, spare, capacity);
    return spare;
}

void ReadHeaderWithCapacity(BufferFormat format, BufferFile& file, uint16_t windowCapacity,
                            int64_t& headerSize, MessageHeader& header, bool& valid) {
    valid = true;
    ClearRecord(header);
    auto* bytes = static_cast<uint8_t*>(AllocateBlock(windowCapacity));
    if (bytes == nullptr) {
        RuntimeError(kErrorOutOfMemory, LocationOf(std::source_location::current()));
    }
    headerSize = 0;
    HeaderWindow window{&file, windowCapacity, bytes, 0, 0, &headerSize, &valid, false, 0};
    Refill(window);
    if (format == BufferFormat::ZConnect) {
        ParseZConnectHeader(window, header);
    } else {
        ParseZerberusHeader(window, header);
    }
    ReleaseBlock(bytes);
    headerSize += window.windowPos;
    if (window.lengthStatus != 0) {
        valid = false;
    }
}

void ReadHeader(BufferFormat format, BufferFile& file, int64_t& headerSize, MessageHeader& header,
                bool& valid) {
    // This platform offers no figure for the largest free block, so the
    // window has its full size for the format.
    auto capacity = static_cast<uint16_t>(
        Choose(format == BufferFormat::ZConnect, kZConnectWindow, kZerberusWindow));
    ReadHeaderWithCapacity(format, file, capacity, headerSize, header, valid);
}

}  // namespace puftest
