// The one read-ahead reader: a file read in blocks of kReadAheadSize, for
// format detection, the walk and the search alike, with the caller's own
// position. Reads are positioned reads; when the next read starts inside the
// stretch read last, or a short way past what was shown last (a small body
// stepped over), one larger block is read so that small messages share a
// system call; when it starts anywhere else, only what was asked for is read,
// straight into the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace puftest {

// How much the tool reads in one system call where it reads on through the
// buffer. Past 64 KiB the system time of the reads still falls a little (fewer
// calls for the same copying); 128 KiB keeps the block well inside a core's
// cache, where the headers are scanned right after the copy.
inline constexpr std::size_t kReadAheadSize = 128 * 1024;
// A read that starts less than this past the end of what was shown last
// reads a whole block: the messages are small, and the next ones will be in
// it. Beyond it, the copy of a whole block costs more than the calls it saves.
inline constexpr int64_t kNearJump = 4 * 1024;

struct BufferFile {
    FileHandle handle;
    int64_t size = 0;        // taken when the file was opened
    int64_t position = 0;    // where the next read starts
    int64_t blockStart = 0;  // the stretch read last: blockFill bytes from here
    std::size_t blockFill = 0;
    bool blockHoldsStretch = false;  // false when the stretch went to the caller
    int64_t viewEnd = -1;            // where the stretch shown last ended; -1: none yet
    uint8_t block[kReadAheadSize];
};

// Sets up the record for an open file of the given size.
void AttachBufferFile(BufferFile& file, FileHandle handle, int64_t size);

// Up to length bytes (at most kReadAheadSize) from the position on, the
// position moved past them; fewer come only at the file's end. Without a copy
// where it can: when the stretch lies in the read-ahead block, *data shows it
// there (good until the next read); otherwise it is read into `spare` and
// *data shows that. Returns the error number of the read.
int ViewFromBuffer(BufferFile& file, uint8_t* spare, std::size_t length, const uint8_t** data,
                   std::size_t* got);

// Reads one read-ahead block from `from` on and shows it where it lies; the
// view is good until the next read. The position does not move. Returns the
// error number of the read.
int ViewBlockAt(BufferFile& file, int64_t from, const uint8_t** data, std::size_t* got);

inline bool AtEndOfBuffer(const BufferFile& file) {
    return file.position >= file.size;
}

}  // namespace puftest
