// Reading the header of one message: the entry the walk uses. How the header
// is read (the window, the parsers) stays inside header/.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "format/buffer_format.h"
#include "header/message_header.h"
#include "read/read_ahead.h"

namespace puftest {

// What a header turned out to be.
//   Valid:      whole, every line well formed, the length converted.
//   LengthOnly: whole and well formed, but the length did not convert; the
//               walk cannot step over it, a repair can still find it.
//   Torn:       the file ends inside it, and every line that ended before was
//               well formed; the line the file cut is never held against it.
//   Invalid:    a line that ended is one the format cannot have, or the file
//               ends inside a header that was already broken.
// A header whose own last line ends with the file's last byte is whole.
enum class HeaderStatus : uint8_t { Valid, LengthOnly, Torn, Invalid };

struct HeaderRead {
    // Bytes from the message's first byte to the first byte after its header;
    // meaningful for a whole header (Valid, LengthOnly), and up to the file's
    // end for a torn one.
    int64_t headerSize = 0;
    HeaderStatus status = HeaderStatus::Invalid;
    // The header's last byte is the file's last byte.
    bool reachesFileEnd = false;
    // The header's shape marks it as the start of a message, whatever the
    // byte before it: ZCONNECT, its first line is one of the parser's names
    // with its colon, and its lines name EMP, ABS, EDA and BET; Zerberus, its
    // date line is ten digits. Meaningful for a whole header only.
    bool startShape = false;
    // Where a new length goes, in bytes from the message's first byte, for a
    // whole header: the line that gave the length (ZCONNECT: the last whose
    // name is LEN, -1 when there is none; Zerberus: the eighth), from its
    // first byte to its CR; and the first byte of the header's last line
    // (ZCONNECT: the empty line).
    // A ZCONNECT header that a line without a colon broke (Invalid, not at
    // the file's end) has that line as its last one.
    int64_t lengthLineStart = -1;
    int64_t lengthLineCr = -1;
    int64_t lastLineStart = 0;
    // ZCONNECT, read for the record: which of EMP, ABS, EDA and BET its lines
    // name, as bits (kNameEmp ... of the header window).
    uint8_t messageNames = 0;
    // Filled as far as the file held it; for an Invalid header it has no
    // meaning.
    MessageHeader header;
};

inline bool IsWhole(HeaderStatus status) {
    return status == HeaderStatus::Valid || status == HeaderStatus::LengthOnly;
}

// Valid, and its length moves a walk on: the next message starts after it.
inline bool MovesOn(const HeaderRead& read) {
    return read.status == HeaderStatus::Valid && read.headerSize + read.header.bodyLength > 0;
}

// What a read is for. Record: the whole header is parsed into the record.
// Walk: every line is checked as for the record, and headerSize, status,
// reachesFileEnd and header.bodyLength come out the same, but no other field
// is stored (startShape and the rest of the header have no meaning): a walk
// needs the record only of the one message it may show.
enum class ReadFor : uint8_t { Record, Walk };

// The header window's memory: one block of HeaderWindowCapacity(format)
// bytes, requested by a walk, a plan or a search before its first header and
// released when it ends, lent to every header read in between. The request
// fails with kErrorOutOfMemory when no memory can be had.
uint16_t HeaderWindowCapacity(BufferFormat format);
Outcome RequestHeaderWindow(BufferFormat format, uint8_t** window);
void ReleaseHeaderWindow(uint8_t* window);

// Reads the header of the message at the file's position into `read`, through
// `window` (a block from RequestHeaderWindow for the format); the file's
// position is left somewhere after the header. Fails when a read of the file
// fails or the user interrupts; `read` has no meaning then.
Outcome ReadHeader(BufferFormat format, BufferFile& file, uint8_t* window, HeaderRead& read,
                   ReadFor purpose = ReadFor::Record);
// The same with a given window capacity (1 to 1000, at most the block's
// size); results never depend on it.
Outcome ReadHeaderWithCapacity(BufferFormat format, BufferFile& file, uint8_t* window,
                               uint16_t windowCapacity, HeaderRead& read,
                               ReadFor purpose = ReadFor::Record);

// The walk through the usual messages where their headers lie in the file's
// read-ahead block: from run.position on, header after header, each read as
// ReadHeader(..., ReadFor::Walk) reads it, for as long as it is Valid, moves
// the walk on (MovesOn), starts before the file's end and has the window's
// whole first stretch in the block; at most `most` of them. Returns how many
// it read; run.position is then the start of the message after the last one,
// lastStart and lastHeaderSize that last one's, and the file is left as the
// last one's read leaves it. Nothing is moved when it reads none: the header
// at run.position is then for ReadHeader. No call of the system, no interrupt
// test.
struct WalkRun {
    int64_t position = 0;
    int64_t lastStart = 0;
    int64_t lastHeaderSize = 0;
};
int64_t WalkHeadersInBlock(BufferFormat format, BufferFile& file, int64_t most, WalkRun& run);

}  // namespace puftest
