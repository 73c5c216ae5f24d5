// The search for recognisable headers: block by block, each place where a
// header can begin is looked at cheaply first and read as a header only when
// it passes.
#include "header/recognise.h"

#include <cstring>

#include "base/ending.h"
#include "header/header_window.h"
#include "header/read_header.h"
#include "platform/platform.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

// The longest parser name: a ZCONNECT candidate lies at most this far before
// its colon, so each block also holds that many bytes before its part.
constexpr int64_t kLookBehind = 8;
constexpr std::size_t kNameLengths[] = {8, 6, 4, 3, 2};

// The search is never nested; the record is too large for the stack.
HeaderRead candidate;

// The stretch the search looks at: the buffer file's read-ahead block, which
// also serves the header reads of the candidates in it. A candidate whose
// header runs past the block's end moves the block; it is then shown again.
struct SearchBlock {
    int64_t start = 0;
    const uint8_t* bytes = nullptr;
    std::size_t fill = 0;
};

void Show(BufferFile& file, SearchBlock& block) {
    EndIfFailed(ViewBlockAt(file, block.start, &block.bytes, &block.fill));
}

void ShowAgainIfMoved(BufferFile& file, SearchBlock& block) {
    if (!file.blockHoldsStretch || file.blockStart != block.start || file.blockFill != block.fill) {
        Show(file, block);
    }
}

bool HeaderShapeAt(BufferFormat format, BufferFile& file, int64_t pos) {
    file.position = pos;
    ReadHeader(format, file, candidate);
    return IsWhole(candidate.status) && candidate.startShape;
}

bool IsLineStart(const uint8_t* bytes, std::size_t index, bool haveBefore) {
    if (!haveBefore) {
        return true;  // the file's first byte
    }
    const uint8_t before = bytes[index - 1];
    return before == kLf || (before == kCr && bytes[index] != kLf);
}

// Whether the fourth line from a line start could be a date of ten digits, as
// far as the block tells: false only when it surely is not.
bool MayHaveZerberusDate(const uint8_t* bytes, std::size_t index, std::size_t fill) {
    std::size_t pos = index;
    for (int line = 0; line < 3; ++line) {
        const void* cr = std::memchr(bytes + pos, kCr, fill - pos);
        if (cr == nullptr) {
            return true;
        }
        pos = static_cast<std::size_t>(static_cast<const uint8_t*>(cr) - bytes) + 1;
        if (pos < fill && bytes[pos] == kLf) {
            ++pos;
        }
    }
    for (int i = 0; i < 10; ++i, ++pos) {
        if (pos >= fill) {
            return true;
        }
        if (bytes[pos] < '0' || bytes[pos] > '9') {
            return false;
        }
    }
    return true;
}

int64_t ScanZConnect(BufferFile& file, int64_t from) {
    int64_t colonFrom = from;  // colons before this were looked at
    SearchBlock block;
    while (colonFrom < file.size) {
        EndIfInterrupted();
        block.start = colonFrom - kLookBehind > 0 ? colonFrom - kLookBehind : 0;
        Show(file, block);
        auto at = static_cast<std::size_t>(colonFrom - block.start);
        if (block.fill <= at) {
            break;  // the file shrank: nothing from colonFrom on is there
        }
        while (at < block.fill) {
            const void* found = std::memchr(block.bytes + at, ':', block.fill - at);
            if (found == nullptr) {
                break;
            }
            const auto colon =
                static_cast<std::size_t>(static_cast<const uint8_t*>(found) - block.bytes);
            // The longest name first: it begins earliest.
            for (std::size_t length : kNameLengths) {
                const int64_t q =
                    block.start + static_cast<int64_t>(colon) - static_cast<int64_t>(length);
                if (colon < length || q < from ||
                    !IsHeaderName(block.bytes + colon - length, length)) {
                    continue;
                }
                if (HeaderShapeAt(BufferFormat::ZConnect, file, q)) {
                    return q;
                }
                ShowAgainIfMoved(file, block);
            }
            at = colon + 1;
        }
        colonFrom = block.start + static_cast<int64_t>(block.fill);
    }
    return kNoHeader;
}

int64_t ScanZerberus(BufferFile& file, int64_t from) {
    int64_t next = from;  // line starts before this were looked at
    SearchBlock block;
    while (next < file.size) {
        EndIfInterrupted();
        block.start = next > 0 ? next - 1 : 0;
        Show(file, block);
        if (block.fill <= static_cast<std::size_t>(next - block.start)) {
            break;  // the file shrank
        }
        // Each block begins a byte early: whether a place begins a line is
        // told by the byte before it.
        for (auto at = static_cast<std::size_t>(next - block.start); at < block.fill; ++at) {
            if (IsLineStart(block.bytes, at, block.start + static_cast<int64_t>(at) > 0) &&
                MayHaveZerberusDate(block.bytes, at, block.fill)) {
                const int64_t q = block.start + static_cast<int64_t>(at);
                if (HeaderShapeAt(BufferFormat::ZerberusNetcall, file, q)) {
                    return q;
                }
                ShowAgainIfMoved(file, block);
            }
        }
        next = block.start + static_cast<int64_t>(block.fill);
    }
    return kNoHeader;
}

}  // namespace

bool IsRecognisableHeaderAt(BufferFormat format, BufferFile& file, int64_t pos) {
    switch (format) {
        case BufferFormat::ZConnect:
            break;
        case BufferFormat::ZerberusNetcall: {
            // A Zerberus header begins a line: the byte before it tells.
            uint8_t around[2] = {0, 0};
            std::size_t got = 0;
            if (pos > 0) {
                EndIfFailed(ReadAt(file.handle, pos - 1, around, 2, &got));
                if (got < 2 || !IsLineStart(around, 1, true)) {
                    return false;
                }
            }
            break;
        }
    }
    return HeaderShapeAt(format, file, pos);
}

int64_t FindRecognisableHeader(BufferFormat format, BufferFile& file, int64_t from) {
    if (from < 0) {
        from = 0;
    }
    int64_t found = kNoHeader;
    switch (format) {
        case BufferFormat::ZConnect:
            found = ScanZConnect(file, from);
            break;
        case BufferFormat::ZerberusNetcall:
            found = ScanZerberus(file, from);
            break;
    }
    return found;
}

}  // namespace puftest
