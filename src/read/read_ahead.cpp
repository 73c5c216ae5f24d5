// Positioned reads of the buffer file through one read-ahead block.
#include "read/read_ahead.h"

namespace puftest {

void AttachBufferFile(BufferFile& file, FileHandle handle, int64_t size) {
    file.handle = handle;
    file.size = size;
    file.position = 0;
    file.blockStart = 0;
    file.blockFill = 0;
    file.blockHoldsStretch = false;
    file.viewEnd = -1;
}

namespace {

int FillBlock(BufferFile& file, int64_t from, std::size_t ask) {
    std::size_t fill = 0;
    int error = ReadAt(file.handle, from, file.block, ask, &fill);
    file.blockStart = from;
    file.blockFill = error == 0 ? fill : 0;
    file.blockHoldsStretch = error == 0;
    return error;
}

}  // namespace

int ViewBlockAt(BufferFile& file, int64_t from, const uint8_t** data, std::size_t* got) {
    const int error = FillBlock(file, from, kReadAheadSize);
    *data = file.block;
    *got = file.blockFill;
    return error;
}

int ViewFromBuffer(BufferFile& file, uint8_t* spare, std::size_t length, const uint8_t** data,
                   std::size_t* got) {
    if (length > kReadAheadSize) {
        length = kReadAheadSize;
    }
    const int64_t blockEnd = file.blockStart + static_cast<int64_t>(file.blockFill);
    // The usual read of a walk over small messages: all of it in the block.
    if (file.blockHoldsStretch && file.position >= file.blockStart &&
        file.position + static_cast<int64_t>(length) <= blockEnd) {
        *data = file.block + (file.position - file.blockStart);
        file.position += static_cast<int64_t>(length);
        file.viewEnd = file.position;
        *got = length;
        return 0;
    }
    *got = 0;
    *data = spare;
    const bool insideBlock = file.position >= file.blockStart && file.position < blockEnd;
    const bool nearJump = file.viewEnd >= 0 && file.position >= file.viewEnd &&
                          file.position - file.viewEnd < kNearJump;
    if (!insideBlock && !nearJump) {
        // A jump past what was read (a large body skipped) reads only what
        // was asked for, straight into the caller's memory. The block keeps
        // its range, so that reading on from inside it gets a whole block.
        std::size_t fill = 0;
        int error = ReadAt(file.handle, file.position, spare, length, &fill);
        file.blockStart = file.position;
        file.blockFill = error == 0 ? fill : 0;
        file.blockHoldsStretch = false;
        if (error != 0) {
            return error;
        }
        file.position += static_cast<int64_t>(fill);
        file.viewEnd = file.position;
        *got = fill;
        return 0;
    }
    int64_t wanted = file.size - file.position;
    if (wanted > static_cast<int64_t>(length)) {
        wanted = static_cast<int64_t>(length);
    }
    int error = 0;
    if (!insideBlock || file.position + wanted > blockEnd) {
        // Reading on past the stretch, or just past a small body, gets a
        // whole block.
        error = FillBlock(file, file.position, kReadAheadSize);
    } else if (!file.blockHoldsStretch) {
        // Near the file's end a read can lie wholly inside a stretch that
        // went to the caller; the block fetches that stretch again.
        error = FillBlock(file, file.blockStart, file.blockFill);
    }
    if (error != 0) {
        return error;
    }
    // Less than before comes only when the file shrank meanwhile.
    const int64_t available =
        file.blockStart + static_cast<int64_t>(file.blockFill) - file.position;
    std::size_t n = available <= 0                             ? 0
                    : available < static_cast<int64_t>(length) ? static_cast<std::size_t>(available)
                                                               : length;
    *data = file.block + (file.position - file.blockStart);
    file.position += static_cast<int64_t>(n);
    file.viewEnd = file.position;
    *got = n;
    return 0;
}

}  // namespace puftest
