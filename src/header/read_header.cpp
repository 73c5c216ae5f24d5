// Reading one message header: the window is set up, the format's parser runs,
// and what the window saw becomes the header's status.
#include "header/read_header.h"
#include "header/header_window.h"
#include "header/length_scan.h"
#include "header/zconnect_parser.h"
#include "header/zerberus_parser.h"
#include "platform/platform.h"

namespace puftest {

uint16_t HeaderWindowCapacity(BufferFormat format) {
    uint16_t capacity = kZConnectWindow;
    switch (format) {
        case BufferFormat::ZConnect:
            capacity = kZConnectWindow;
            break;
        case BufferFormat::ZerberusNetcall:
            capacity = kZerberusWindow;
            break;
    }
    return capacity;
}

Outcome RequestHeaderWindow(BufferFormat format, uint8_t** window) {
    void* block = nullptr;
    PUFTEST_RETURN_IF_FAILED(AllocateBlock(HeaderWindowCapacity(format), &block));
    *window = static_cast<uint8_t*>(block);
    return Succeeded();
}

void ReleaseHeaderWindow(uint8_t* window) {
    if (window != nullptr) {
        ReleaseBlock(window);
    }
}

namespace {

bool TenDigits(const BoundedText<kShortDateCapacity>& text) {
    if (text.length != kShortDateCapacity) {
        return false;
    }
    for (uint8_t ch : text.chars) {
        if (ch < '0' || ch > '9') {
            return false;
        }
    }
    return true;
}

void ParseHeader(BufferFormat format, HeaderWindow& window, HeaderRead& read) {
    switch (format) {
        case BufferFormat::ZConnect:
            ParseZConnectHeader(window, read.header);
            read.startShape = !window.lengthOnly && window.firstLineNamed &&
                              (window.namesSeen & kEveryMessageName) == kEveryMessageName;
            break;
        case BufferFormat::ZerberusNetcall:
            ParseZerberusHeader(window, read.header);
            read.startShape = !window.lengthOnly && TenDigits(read.header.shortDate);
            break;
    }
}

HeaderStatus StatusOf(const HeaderWindow& window) {
    const bool converted = window.lengthStatus == 0;
    if (!window.endOfFile) {
        // The file goes on after the header: the parser alone decided.
        if (window.valid) {
            return converted ? HeaderStatus::Valid : HeaderStatus::LengthOnly;
        }
        return HeaderStatus::Invalid;
    }
    if (window.malformed) {
        return HeaderStatus::Invalid;
    }
    if (window.headerEnded) {
        // Its own last line ended with the file's last byte: whole.
        return converted ? HeaderStatus::Valid : HeaderStatus::LengthOnly;
    }
    // A length line the file cut says nothing about the length it had.
    return converted || window.lengthCut ? HeaderStatus::Torn : HeaderStatus::Invalid;
}

void TakeScan(const LengthScan& scan, HeaderRead& read) {
    read.headerSize = scan.headerSize;
    read.status = scan.status;
    read.reachesFileEnd = false;
    read.header.bodyLength = scan.bodyLength;
    read.lengthLineStart = scan.lengthLineStart;
    read.lengthLineCr = scan.lengthLineCr;
    read.lastLineStart = scan.lastLineStart;
}

// The walk's usual header: the read-ahead block holds the window's whole
// first stretch at the position, and the header lies inside it. The one-pass
// scan reads it where it lies, with no window set up, and the file moves on
// as the window's first read would have moved it.
bool ScanInBlock(BufferFormat format, BufferFile& file, uint16_t windowCapacity, HeaderRead& read) {
    const int64_t offset = file.position - file.blockStart;
    if (!file.blockHoldsStretch || offset < 0 ||
        offset + windowCapacity > static_cast<int64_t>(file.blockFill)) {
        return false;
    }
    LengthScan scan;
    if (!ScanHeaderForLength(format, file.block + offset, windowCapacity, scan)) {
        return false;
    }
    file.position += windowCapacity;
    file.viewEnd = file.position;
    read.startShape = false;
    TakeScan(scan, read);
    return true;
}

}  // namespace

int64_t WalkHeadersInBlock(BufferFormat format, BufferFile& file, int64_t most, WalkRun& run) {
    if (!file.blockHoldsStretch) {
        return 0;
    }
    const uint16_t capacity = HeaderWindowCapacity(format);
    const int64_t blockStart = file.blockStart;
    int64_t position = run.position;
    if (position < blockStart) {
        return 0;
    }
    // The last start whose whole window lies in the block and that lies
    // before the file's end; every header moves the run on.
    int64_t last = blockStart + static_cast<int64_t>(file.blockFill) - capacity;
    if (last > file.size - 1) {
        last = file.size - 1;
    }
    // Only a header the scan takes is used, and for what it gives then.
    WalkRun taken = run;
    const int64_t read =
        ScanHeadersForLength(format, file.block, blockStart, capacity, last, most, taken);
    if (read > 0) {
        // As the last header's read through the window leaves the file.
        run = taken;
        file.position = run.lastStart + capacity;
        file.viewEnd = file.position;
    }
    return read;
}

Outcome ReadHeaderWithCapacity(BufferFormat format, BufferFile& file, uint8_t* window,
                               uint16_t windowCapacity, HeaderRead& read, ReadFor purpose) {
    const bool lengthOnly = purpose == ReadFor::Walk;
    if (lengthOnly && ScanInBlock(format, file, windowCapacity, read)) {
        return Succeeded();
    }
    if (lengthOnly) {
        read.header.bodyLength = 0;
    } else {
        ClearHeader(read.header);
    }
    read.startShape = false;
    const uint8_t* bytes = nullptr;
    std::size_t got = 0;
    if (const Outcome first = ReadStretch(file, window, windowCapacity, &bytes, &got); !first.ok())
        [[unlikely]] {
        return first;
    }
    // The walk's usual header lies inside the first stretch: one pass over
    // it gives what the parser would.
    LengthScan scan;
    if (lengthOnly && ScanHeaderForLength(format, bytes, got, scan)) {
        TakeScan(scan, read);
        return Succeeded();
    }
    HeaderWindow lines{.file = &file,
                       .windowCapacity = windowCapacity,
                       .memory = window,
                       .lengthOnly = lengthOnly};
    TakeStretch(lines, bytes, got);
    ParseHeader(format, lines, read);
    read.headerSize = lines.consumed + lines.windowPos;
    read.status = StatusOf(lines);
    read.reachesFileEnd = lines.endOfFile;
    read.lengthLineStart = lines.lengthLineStart;
    read.lengthLineCr = lines.lengthLineCr;
    read.lastLineStart = lines.lastLineStart;
    read.messageNames = lines.namesSeen & kEveryMessageName;
    return lines.failure;
}

Outcome ReadHeader(BufferFormat format, BufferFile& file, uint8_t* window, HeaderRead& read,
                   ReadFor purpose) {
    // This platform offers no figure for the largest free block, so the
    // window has its full size for the format.
    return ReadHeaderWithCapacity(format, file, window, HeaderWindowCapacity(format), read,
                                  purpose);
}

}  // namespace puftest
