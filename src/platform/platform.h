// The only door to the operating system. Every call that can fail returns an
// error number (0 = success) that the caller tests on the very next line; no
// operating-system type appears here, so the rest of the tool stays portable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace puftest {

// Error numbers with a meaning of their own, beside the system's codes.
inline constexpr int kErrorShortWrite = 101;  // fewer bytes stored than handed over (disk full)
inline constexpr int kErrorOutOfMemory = 203;

struct FileHandle {
    intptr_t value = -1;
};

// What identifies a file's state, so a later open can tell whether anything
// changed it in between.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

inline bool SameFileState(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// Process set-up: interrupt handling, console mode. Called once, first.
void PlatformStart();

// The argument text of the command line, as one run of bytes: the program's
// arguments joined by single spaces. Valid for the whole run.
struct ArgumentText {
    const char* const* parts;
    int count;
};
ArgumentText PlatformArguments(int argc, const char* const* argv);

// Console.
bool StandardOutputIsCharacterDevice();
int WriteStandardOutput(const uint8_t* data, std::size_t length);
// Reads one byte; *got is false at the end of input. An interrupted read
// reports kInterruptedRead so the caller can look at the interrupt flag.
inline constexpr int kInterruptedRead = -1;
int ReadStandardInputByte(uint8_t* byte, bool* got);

// User interrupt (Ctrl-C): the handler only records it.
bool InterruptRequested();

[[noreturn]] void ExitProcess(int code);

// Files. Names are bytes of at most 255 characters.
int OpenForReading(const uint8_t* name, std::size_t nameLength, FileHandle* file);
int OpenForReadWrite(const uint8_t* name, std::size_t nameLength, FileHandle* file);
int QueryFileIdentity(FileHandle file, FileIdentity* identity);
// Reads up to length bytes at offset, without moving any shared position.
int ReadAt(FileHandle file, int64_t offset, uint8_t* data, std::size_t length, std::size_t* got);
int TruncateFile(FileHandle file, int64_t size);
int SyncFile(FileHandle file);
int CloseFile(FileHandle file);

// Memory: one block at a time for the header window; kErrorOutOfMemory when
// the request cannot be met.
int AllocateBlock(std::size_t size, void** block);
void ReleaseBlock(void* block);

}  // namespace puftest
