// Recognisable headers: where the walk cannot trust a length, the next message
// is found by its header's shape instead.
//
// A recognisable header is whole and well formed (only its length may fail to
// convert or fail to move a walk on), and its shape can only be the start of a
// message: in ZCONNECT its first line begins with one of the parser's names
// and a colon, and its lines name EMP, ABS, EDA and BET; in the Zerberus
// format it begins a line and its date line is ten digits. A ZCONNECT header
// may begin inside a line, so a header glued to the torn end of a body is
// found where it begins; a first line such as "U-X-Mailer:" is then found at
// "Mailer:", the bytes before it staying with the message in front.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "format/buffer_format.h"
#include "header/read_header.h"
#include "read/read_ahead.h"

namespace puftest {

inline constexpr int64_t kNoHeader = -1;

// Whether pos (0 <= pos < file size) begins a line, as a Zerberus header
// must: it is the file's first byte, or the byte before it is an LF, or a CR
// that no LF follows. Fails when the read fails.
Outcome BeginsLine(BufferFile& file, int64_t pos, bool* begins);

// The smallest position q with from <= q < file size at which a recognisable
// header begins, or kNoHeader, in *found. Reads the file in blocks and tests
// only the places where a header can begin, and of those only the ones that
// what was read for an earlier place leaves a chance: each byte is read a
// bounded number of times, whatever the file holds. The candidates are read
// into `candidate` through `window`, the caller's header window
// (read_header.h). Fails when a read fails or the user interrupts.
Outcome FindRecognisableHeader(BufferFormat format, BufferFile& file, uint8_t* window,
                               HeaderRead& candidate, int64_t from, int64_t* found);

}  // namespace puftest
