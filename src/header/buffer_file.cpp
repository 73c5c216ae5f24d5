// Positioned reads of the buffer file through one read-ahead block.
#include "header/buffer_file.h"

#include <cstring>

namespace puftest {

void AttachBufferFile(BufferFile& file, FileHandle handle, int64_t size) {
    file.handle = handle;
    file.size = size;
    file.position = 0;
    file.blockStart = 0;
    file.blockFill = 0;
}

int ReadFromBuffer(BufferFile& file, uint8_t* data, std::size_t length, std::size_t* got) {
    *got = 0;
    if (length > kReadAheadSize) {
        length = kReadAheadSize;
    }
    const int64_t blockEnd = file.blockStart + static_cast<int64_t>(file.blockFill);
    const bool insideBlock = file.position >= file.blockStart && file.position < blockEnd;
    int64_t wanted = file.size - file.position;
    if (wanted > static_cast<int64_t>(length)) {
        wanted = static_cast<int64_t>(length);
    }
    if (!insideBlock || file.position + wanted > blockEnd) {
        // Sequential reading gets a whole block; a jump past what was read
        // (a large body skipped) reads only what was asked for.
        std::size_t ask = insideBlock ? kReadAheadSize : length;
        std::size_t fill = 0;
        int error = ReadAt(file.handle, file.position, file.block, ask, &fill);
        if (error != 0) {
            file.blockFill = 0;
            return error;
        }
        file.blockStart = file.position;
        file.blockFill = fill;
    }
    const int64_t available =
        file.blockStart + static_cast<int64_t>(file.blockFill) - file.position;
    std::size_t n =
        available < static_cast<int64_t>(length) ? static_cast<std::size_t>(available) : length;
    std::memcpy(data, file.block + (file.position - file.blockStart), n);
    file.position += static_cast<int64_t>(n);
    *got = n;
    return 0;
}

}  // namespace puftest
