// The format decision on a buffer's text, fed in pieces: the lines up to the
// first empty one, and which of the four ZCONNECT prefixes begin them. Format
// detection feeds it the file; the repair feeds it the bytes a repaired
// buffer would have, which are in no file yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/buffer_format.h"

namespace puftest {

// The text is read as text, with the line end of format/buffer_format.h:
// Ctrl-Z or the end ends it. A line that begins with one of the four names
// EMP, ABS, EDA and BET and its colon (letters of any case) marks that
// name; the first empty line ends the text that decides.
struct FormatLines {
    uint8_t head[4] = {0, 0, 0, 0};  // the current line's first bytes
    uint8_t headLength = 0;          // ...how many of them there are, at most four
    bool afterCr = false;            // the last byte taken ended a line with its CR
    uint8_t seen = 0;                // the prefixes met, one bit each
    bool decided = false;            // an empty line or Ctrl-Z: nothing after counts
};

// Takes the next bytes of the text; returns how many it took: all of them,
// or up to the end of the first empty line (its LF is taken when it is
// among the bytes; otherwise afterCr tells that an LF next belongs to it), or
// up to a Ctrl-Z (not taken). Once decided, it takes nothing.
std::size_t FeedFormatLines(FormatLines& lines, const uint8_t* bytes, std::size_t length);

// The decision, with the text ended where the bytes fed end (a line the end
// cut counts with what it has): ZCONNECT when all four prefixes were met.
BufferFormat DecidedFormat(const FormatLines& lines);

}  // namespace puftest
