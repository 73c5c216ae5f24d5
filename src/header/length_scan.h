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

// The forms the read is built in: with the instructions every processor of the
// target has, and with AVX2. ScanHeaderForLength takes the fastest the
// processor runs; the tests hold each form to the window's read.
enum class ScanForm : uint8_t { Baseline, Avx2 };
bool ProcessorRunsScanForm(ScanForm form);
// ScanHeaderForLength in the given form, which the processor must run.
bool ScanHeaderForLengthIn(ScanForm form, BufferFormat format, const uint8_t* bytes,
                           std::size_t size, LengthScan& scan);

}  // namespace puftest
