// The walk's read of a header that lies whole in the window's first stretch:
// its line ends taken from bit masks of 64 bytes at a time, in one pass,
// rather than a line at a time through the window. Internal to header/; the walk uses
// read_header.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/buffer_format.h"
#include "header/read_header.h"

namespace puftest {

// What the window's read for the length alone gives for such a header.
struct LengthScan {
    int64_t headerSize = 0;
    HeaderStatus status = HeaderStatus::Invalid;
    int32_t bodyLength = 0;
    int64_t lengthLineStart = -1;
    int64_t lengthLineCr = -1;
    int64_t lastLineStart = 0;
};

// Reads the header at the start of the `size` bytes as the window would for
// the walk, and returns true, when every line it reads ends there with eight
// bytes to spare after its CR, so that the window would have met neither the
// end of the file nor its own end. Returns false, with nothing decided, when
// the header runs on beyond that; the window then reads it.
bool ScanHeaderForLength(BufferFormat format, const uint8_t* bytes, std::size_t size,
                         LengthScan& scan);

// The walk's run through the headers that lie one after another in `bytes`,
// the stretch of the file from `stretchStart` on: from run.position on, while
// a header starts at `last` or before (so that `capacity` bytes of the
// stretch lie from its start on) and fewer than `most` were taken, each is
// read as ScanHeaderForLength reads `capacity` bytes, and taken while the read
// decides, the header is Valid and it moves the walk on. Returns how many were
// taken; `run` then holds the first and the size of the last one taken, and
// the position after it. One call for the run keeps the form's choice and its
// call out of the loop.
int64_t ScanHeadersForLength(BufferFormat format, const uint8_t* bytes, int64_t stretchStart,
                             uint16_t capacity, int64_t last, int64_t most, WalkRun& run);

// The forms the read is built in: with the instructions every processor of the
// target has, and with AVX2. ScanHeaderForLength takes the fastest the
// processor runs; the tests hold each form to the window's read.
enum class ScanForm : uint8_t { Baseline, Avx2 };
bool ProcessorRunsScanForm(ScanForm form);
// ScanHeaderForLength in the given form, which the processor must run.
bool ScanHeaderForLengthIn(ScanForm form, BufferFormat format, const uint8_t* bytes,
                           std::size_t size, LengthScan& scan);
// ScanHeadersForLength in the given form, which the processor must run.
int64_t ScanHeadersForLengthIn(ScanForm form, BufferFormat format, const uint8_t* bytes,
                               int64_t stretchStart, uint16_t capacity, int64_t last, int64_t most,
                               WalkRun& run);

}  // namespace puftest
