// The format decision, block by block: line ends found 64 bytes at a time,
// each line looked at only for its first four bytes.
#include "base/format_lines.h"

#include <cstring>

#include "text/byte_scan.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

constexpr std::size_t kPrefixLength = 4;
constexpr uint8_t kEveryPrefix = 15;

// The prefix a line of `length` bytes begins with, as a bit, or 0.
uint8_t PrefixOf(const uint8_t* line, std::size_t length) {
    static constexpr const char* kPrefixes[4] = {"EMP:", "ABS:", "EDA:", "BET:"};
    // Only ':' upper-cases to ':', so most lines are passed over on one byte.
    if (length < kPrefixLength || line[kPrefixLength - 1] != ':') {
        return 0;
    }
    uint8_t head[kPrefixLength];
    for (std::size_t i = 0; i < kPrefixLength; ++i) {
        head[i] = UpCase(line[i]);
    }
    for (int i = 0; i < 4; ++i) {
        if (std::memcmp(head, kPrefixes[i], kPrefixLength) == 0) {
            return static_cast<uint8_t>(1u << i);
        }
    }
    return 0;
}

void KeepHead(FormatLines& lines, const uint8_t* bytes, std::size_t run) {
    const std::size_t room = kPrefixLength - lines.headLength;
    const std::size_t keep = run < room ? run : room;
    std::memcpy(lines.head + lines.headLength, bytes, keep);
    lines.headLength = static_cast<uint8_t>(lines.headLength + keep);
}

// The line of `run` bytes from `start` ends at a CR; false when it was the
// empty line. Its first bytes may have come in an earlier piece.
bool LineEnded(FormatLines& lines, const uint8_t* start, std::size_t run) {
    if (lines.headLength == 0) {
        lines.seen |= PrefixOf(start, run);
        return run > 0;
    }
    KeepHead(lines, start, run);
    lines.seen |= PrefixOf(lines.head, lines.headLength);
    lines.headLength = 0;
    return true;
}

// Past the CR at `cr`, and an LF right after it when the piece holds it.
std::size_t PastLineEnd(FormatLines& lines, const uint8_t* bytes, std::size_t cr,
                        std::size_t length) {
    std::size_t pos = cr + 1;
    if (pos < length) {
        pos += bytes[pos] == kLf ? 1 : 0;
    } else {
        lines.afterCr = true;
    }
    return pos;
}

}  // namespace

std::size_t FeedFormatLines(FormatLines& lines, const uint8_t* bytes, std::size_t length) {
    if (lines.decided) {
        return 0;
    }
    std::size_t pos = 0;
    if (lines.afterCr && length > 0) {
        pos = bytes[0] == kLf ? 1 : 0;
        lines.afterCr = false;
    }
    const auto* eot = static_cast<const uint8_t*>(std::memchr(bytes + pos, kCtrlZ, length - pos));
    const std::size_t limit = eot == nullptr ? length : static_cast<std::size_t>(eot - bytes);
    // A Zerberus buffer whose bodies hold no empty line is read to its end:
    // the CRs are found 64 bytes at a time.
    for (std::size_t chunk = pos; chunk + kMaskChunk <= limit; chunk += kMaskChunk) {
        uint64_t mask = ByteMask64(bytes + chunk, kCr);
        while (mask != 0) {
            const std::size_t cr = chunk + static_cast<std::size_t>(LowestBit(mask));
            mask &= mask - 1;
            if (cr < pos) {
                continue;  // the LF after a CR is never a CR; this cannot happen twice
            }
            const bool more = LineEnded(lines, bytes + pos, cr - pos);
            pos = PastLineEnd(lines, bytes, cr, length);
            if (!more) {
                lines.decided = true;
                return pos;
            }
        }
    }
    while (pos < limit) {
        const auto* cr = static_cast<const uint8_t*>(std::memchr(bytes + pos, kCr, limit - pos));
        if (cr == nullptr) {
            KeepHead(lines, bytes + pos, limit - pos);
            pos = limit;
            break;
        }
        const auto at = static_cast<std::size_t>(cr - bytes);
        const bool more = LineEnded(lines, bytes + pos, at - pos);
        pos = PastLineEnd(lines, bytes, at, length);
        if (!more) {
            lines.decided = true;
            return pos;
        }
    }
    if (eot != nullptr) {
        // Ctrl-Z ends the text; the line it cut counts with what it has.
        lines.seen |= PrefixOf(lines.head, lines.headLength);
        lines.headLength = 0;
        lines.decided = true;
        return limit;
    }
    return length;
}

BufferFormat DecidedFormat(const FormatLines& lines) {
    const uint8_t seen = lines.seen | PrefixOf(lines.head, lines.headLength);
    return seen == kEveryPrefix ? BufferFormat::ZConnect : BufferFormat::ZerberusNetcall;
}

}  // namespace puftest
