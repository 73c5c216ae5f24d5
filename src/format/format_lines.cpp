// The format decision, block by block: line ends found 64 bytes at a time,
// each line looked at only for its first four bytes.
#include "format/format_lines.h"

#include <cstring>

#include "text/byte_scan.h"

namespace puftest {

namespace {

constexpr std::size_t kPrefixLength = 4;

// The prefix a line of `length` bytes begins with, as a bit, or 0: one of
// the four names and its colon.
uint8_t PrefixOf(const uint8_t* line, std::size_t length) {
    // Most lines are passed over on one byte.
    if (length < kPrefixLength || line[kPrefixLength - 1] != ':') {
        return 0;
    }
    return MessageNameMark(line, kPrefixLength - 1);
}

void KeepHead(FormatLines& lines, const uint8_t* bytes, std::size_t run) {
    const std::size_t room = kPrefixLength - lines.headLength;
    const std::size_t keep = run < room ? run : room;
    std::memcpy(lines.head + lines.headLength, bytes, keep);
    lines.headLength = static_cast<uint8_t>(lines.headLength + keep);
}

}  // namespace

std::size_t FeedFormatLines(FormatLines& lines, const uint8_t* bytes, std::size_t length) {
    if (lines.decided) {
        return 0;
    }
    std::size_t pos = 0;
    if (lines.afterCr && length > 0) {
        pos = ClosingLf(bytes, length);
        lines.afterCr = false;
    }
    const uint8_t* eot = TextEndIn(bytes + pos, length - pos);
    const std::size_t limit = eot == nullptr ? length : static_cast<std::size_t>(eot - bytes);
    // Past a CR at `cr`; where it is the piece's last byte, its LF may come
    // with the next.
    bool afterCr = false;
    const auto pastLineEnd = [&](std::size_t cr) {
        return PastLineEndWithin(bytes, cr, length, &afterCr);
    };
    uint8_t seen = lines.seen;
    bool emptyLine = false;
    // A line that began in an earlier piece ends first; it is never empty.
    if (lines.headLength > 0 && pos < limit) {
        const auto* cr = static_cast<const uint8_t*>(std::memchr(bytes + pos, kCr, limit - pos));
        const std::size_t end = cr == nullptr ? limit : static_cast<std::size_t>(cr - bytes);
        KeepHead(lines, bytes + pos, end - pos);
        pos = end;
        if (cr != nullptr) {
            seen |= PrefixOf(lines.head, lines.headLength);
            lines.headLength = 0;
            pos = pastLineEnd(end);
        }
    }
    // The other lines begin in this piece and are looked at where they lie.
    // A Zerberus buffer whose bodies hold no empty line is read to its end:
    // the CRs are found 64 bytes at a time.
    if (lines.headLength == 0) {
        for (std::size_t chunk = pos; chunk + kMaskChunk <= limit && !emptyLine;
             chunk += kMaskChunk) {
            uint64_t mask = ByteMask64(bytes + chunk, kCr);
            while (mask != 0) {
                const std::size_t cr = chunk + static_cast<std::size_t>(LowestBit(mask));
                mask &= mask - 1;
                if (cr < pos) {
                    continue;  // the LF after a CR is never a CR; this cannot happen twice
                }
                seen |= PrefixOf(bytes + pos, cr - pos);
                emptyLine = cr == pos;
                pos = pastLineEnd(cr);
                if (emptyLine) {
                    break;
                }
            }
        }
        while (pos < limit && !emptyLine) {
            const auto* cr =
                static_cast<const uint8_t*>(std::memchr(bytes + pos, kCr, limit - pos));
            if (cr == nullptr) {
                KeepHead(lines, bytes + pos, limit - pos);
                pos = limit;
                break;
            }
            const auto at = static_cast<std::size_t>(cr - bytes);
            seen |= PrefixOf(bytes + pos, at - pos);
            emptyLine = at == pos;
            pos = pastLineEnd(at);
        }
    }
    lines.seen = seen;
    lines.afterCr = afterCr;
    if (emptyLine) {
        lines.decided = true;
        return pos;
    }
    if (eot != nullptr) {
        // Ctrl-Z ends the text; the line it cut counts with what it has.
        lines.seen |= PrefixOf(lines.head, lines.headLength);
        lines.headLength = 0;
        lines.decided = true;
        lines.afterCr = false;
        return limit;
    }
    return length;
}

BufferFormat DecidedFormat(const FormatLines& lines) {
    const uint8_t seen = lines.seen | PrefixOf(lines.head, lines.headLength);
    return seen == kEveryMessageName ? BufferFormat::ZConnect : BufferFormat::ZerberusNetcall;
}

}  // namespace puftest
