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
// Refused by OpenForReading: the name is no regular file (a directory, a
// FIFO, a socket, a device). Format detection reports it as a missing file;
// only a file replaced by such a thing before the walk's own open shows it
// as a run-time error.
inline constexpr int kErrorNotAFile = 2;
// Refused by OpenForReading: another process holds the file for a change
// (another run's lease; on Windows an open that shares no writing), so it
// cannot be read now without waiting for that change to end. The number
// POSIX gives an open that would have to wait (EAGAIN), on every system.
inline constexpr int kErrorInUse = 11;
// No free name among those a new file may take (the backup's NAME.bak to
// NAME.bak9): the number POSIX gives a name that exists, on every system.
inline constexpr int kErrorNameTaken = 17;
// Nothing under the name (ENOENT; ERROR_FILE_NOT_FOUND on Windows).
inline constexpr int kErrorNameMissing = 2;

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
    // Set by every change and by setting the modification time, so a copy
    // that restored the time (cp -p, rsync -t, tar) still shows.
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;
};

inline bool SameFileState(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds && a.changedSeconds == b.changedSeconds &&
           a.changedNanoseconds == b.changedNanoseconds;
}

// The conventions of the system the tool is built for, where its users
// expect them: a help switch "/?" and documentation in the README beside the
// program on Windows, a manual page on POSIX systems.
enum class SystemKind { Posix, Windows };
#if defined(_WIN32)
inline constexpr SystemKind kSystem = SystemKind::Windows;
#else
inline constexpr SystemKind kSystem = SystemKind::Posix;
#endif

// Process set-up: interrupt handling, the console's form, the encoding of
// names. Called once, first.
void PlatformStart();

// The program's arguments after its own name, each a NUL-ended run of the
// bytes the system names files by: on POSIX as given; on Windows the UTF-16
// command line, split by the system's standard rules (quotation marks group)
// and carried as WTF-8, so that a name goes back to the system unchanged.
// Valid for the whole run. `error` is the error number of taking them
// (0 = success).
struct ArgumentText {
    const char* const* parts;
    int count;
    int error = 0;
};
ArgumentText PlatformArguments(int argc, const char* const* argv);

// How the bytes of an argument are to be read when a name is shown: as they
// are, as UTF-8 (a POSIX locale whose codeset is UTF-8), or as WTF-8 (Windows).
enum class NameEncoding { Bytes, Utf8, Wtf8 };
NameEncoding FileNameEncoding();

// Console.
bool StandardOutputIsCharacterDevice();
// True when standard output is a terminal a user looks at (POSIX isatty, a
// Windows console); not /dev/null or another device. Only there are bytes
// from a buffer or a name that would steer it shown as characters instead.
bool StandardOutputIsTerminal();
// What standard output takes: the tool's code page 437 bytes as they are
// (files, pipes, devices, a POSIX terminal of the C or POSIX locale, whose
// codeset is ASCII), UTF-8 (a POSIX terminal whose locale's codeset is UTF-8),
// UTF-16 through WriteStandardOutputUtf16 (a Windows console), or the bytes of
// the locale's own code set (Codeset: a POSIX terminal of any other locale,
// such as ISO-8859-1), as CodesetBytesOfCp437 gives them. Decided in
// PlatformStart.
enum class ConsoleForm { Bytes, Utf8, Utf16, Codeset };
ConsoleForm StandardOutputForm();
// A write that the user's Ctrl-C cut short (the interrupt flag is set) reports
// kInterruptedWrite and drops what it had not stored yet, and so does a write
// after a Ctrl-C into output that takes nothing at once: output nobody reads
// (a full pipe, a terminal stopped with Ctrl-S) cannot hold the run. Another
// signal's interruption is written on.
inline constexpr int kInterruptedWrite = -1;
int WriteStandardOutput(const uint8_t* data, std::size_t length);
int WriteStandardOutputUtf16(const uint16_t* units, std::size_t count);
// Standard error, used only where standard output must stay untouched: the
// same forms as standard output, decided the same way for its own stream.
ConsoleForm StandardErrorForm();
int WriteStandardError(const uint8_t* data, std::size_t length);
int WriteStandardErrorUtf16(const uint16_t* units, std::size_t count);
// Reads one byte; *got is false at the end of input. An interrupted read
// reports kInterruptedRead so the caller can look at the interrupt flag.
inline constexpr int kInterruptedRead = -1;
int ReadStandardInputByte(uint8_t* byte, bool* got);
// For the Codeset form: the form in the locale's code set of the code page
// 437 byte c (128..255), as the C library's converter gives it, at out (at
// most kMaxCodesetBytes); returns how many bytes. A character the code set
// lacks, and one whose form there holds a byte that a terminal may obey as a
// control (0..31, 127, 128..159), is '?'. Made in PlatformStart.
inline constexpr std::size_t kMaxCodesetBytes = 4;
std::size_t CodesetBytesOfCp437(uint8_t c, uint8_t* out);
// Standard input will not be read in this run (the answer was given on the
// command line): it is let go, so that standard input that is the buffer
// does not hold the buffer open while the buffer is changed.
int StopReadingStandardInput();

// User interrupt (Ctrl-C): the handler only records it.
bool InterruptRequested();
// From now on Ctrl-C is ignored: the flag is cleared and stays clear, and no
// call is cut short by it any more. For the steps after a change to the
// buffer, which must finish and report.
void IgnoreInterrupts();

// The process end, with the run's exit code: main's alone, once the run has
// returned its end.
[[noreturn]] void ExitProcess(int code);

// The termination signals SIGTERM, SIGHUP and SIGQUIT (on Windows the
// console's close, logoff and shutdown events) are handled like Ctrl-C: the
// handler only records them, InterruptRequested reports them, and
// IgnoreInterrupts ignores them too. A signal ignored when the run began
// stays ignored (nohup).
// Ends the process as the interrupt asks: after Ctrl-C with the exit code;
// after a termination signal as that signal ends a process (its default
// action), so that the caller sees it.
[[noreturn]] void ExitInterrupted(int code);

// Files, by a name in the form the arguments come in (see ArgumentText), of
// any length the system allows; a longer one fails with the system's error
// for a name that is too long.
// A call that Ctrl-C cut short fails; the caller's outcome test then ends the
// run as interrupted.
//
// Every open of a buffer by name first looks at what the name leads to
// (following symbolic links) and opens only a regular file: the open of a
// FIFO or a device has effects of its own (it releases a process waiting at
// the other end). The open itself does not wait, and it checks the opened
// file's type again, so that a swap between the look and the open is caught.
//
// Opens a regular file for reading. Anything else (a directory, a FIFO, a
// socket, a device, also behind a symbolic link) fails with kErrorNotAFile,
// decided before anything is read and without waiting for a writer; a file
// that another process holds for a change fails with kErrorInUse.
int OpenForReading(const uint8_t* name, std::size_t nameLength, FileHandle* file);
// Opens the file for a change (the cut, the repair), for reading and writing,
// so that no other process may write to it until it is closed, wherever the
// system can promise that. The open does not wait (a FIFO or device swapped
// in under the name must not hold it), and only a regular file is kept open.
// *refusal tells why nothing is open although nothing failed: another process
// has the file open now (or holds it for a change of its own), or the name
// leads to something that is no regular file.
enum class ChangeRefusal { None, InUse, NotAFile };
int OpenForChange(const uint8_t* name, std::size_t nameLength, FileHandle* file,
                  ChangeRefusal* refusal);
// Whether the name leads to the open file now (the same device and file
// number), so that a change made through the handle reached the named file.
int NameLeadsTo(const uint8_t* name, std::size_t nameLength, FileHandle file, bool* same);
// Whether standard input is this very file, so that an answer read from it
// would be the buffer's own bytes.
int StandardInputIsFile(const FileIdentity& identity, bool* same);
// Whether standard output and standard error are the named regular file
// itself (the same file, not a copy), so that the run's report would be
// written into the buffer. A name that leads to no regular file, or a stream
// that is closed, is never it; the open or the write that follows meets such
// trouble and reports it, so this call has no failure of its own.
struct StreamsOnFile {
    bool output = false;
    bool error = false;
};
StreamsOnFile StandardStreamsOnFile(const uint8_t* name, std::size_t nameLength);
int QueryFileIdentity(FileHandle file, FileIdentity* identity);
// Reads up to length bytes at offset, without moving any shared position.
int ReadAt(FileHandle file, int64_t offset, uint8_t* data, std::size_t length, std::size_t* got);
int TruncateFile(FileHandle file, int64_t size);
int SyncFile(FileHandle file);
int CloseFile(FileHandle file);
// Whether another process has asked to open the file that OpenForChange
// opened for writing, and waits for it (on Linux: a break of the write lease
// is pending), so that what it writes would go to the file open here. False
// where the system granted no such hold, and for a process that only reads.
int WriterWaiting(FileHandle file, bool* waiting);
// The name of the file that `name` finally leads to when it is a symbolic
// link (a chain of them followed to its end; on Windows also a junction on
// the way), as a path that leads to it from the current folder; the name
// itself when it leads there directly. `file` is that file, open. Written
// into room[0..size), its length in *length.
int FinalName(const uint8_t* name, std::size_t nameLength, FileHandle file, uint8_t* room,
              std::size_t size, std::size_t* length);
// How many names (hard links) the open file has.
int CountNames(FileHandle file, int64_t* names);

// The repair's files, beside the buffer in its folder.
//
// Whether anything (a file, a directory, a dangling symbolic link) is there
// under the name.
int NameExists(const uint8_t* name, std::size_t nameLength, bool* exists);
// Creates a new, empty file for writing; fails with the system's error for
// an existing name if anything is there, so no file is ever overwritten.
int CreateNewFile(const uint8_t* name, std::size_t nameLength, FileHandle* file);
// Gives the new file the model's owner and group (on Windows its owner).
// *refused is true, with no error, when the system does not let this run do
// so (a user may not give a file away, nor a group the user is not in).
// Called first: a change of owner may clear the set-user-ID bits.
int GiveOwner(FileHandle model, FileHandle file, bool* refused);
// Gives the new file the permission bits of the model, then every extended
// attribute of the model that can be read, POSIX ACLs included, and removes
// those the model lacks, so its access is exactly the model's (on Windows:
// the security descriptor's DACL and the file attributes). An attribute that
// cannot be set fails with the error of that call.
int CopyFileAccess(FileHandle model, FileHandle file);
// Writes all of the bytes at the file's end.
int WriteToFile(FileHandle file, const uint8_t* data, std::size_t length);
// A second name for the file that `name` leads to. *unsupported is true,
// with nothing done and no error, where the file system has no hard links.
int LinkName(const uint8_t* name, std::size_t nameLength, const uint8_t* link,
             std::size_t linkLength, bool* unsupported);
// Puts the file named `from` in the place of `to` with one rename, and closes
// `original`, the open file that `to` named: on POSIX after the rename, so
// that no other process opens the original in between; on Windows before it,
// because the file cannot be replaced while it is open. *replaced tells
// whether the rename was made, also when the close then failed.
// *writerWaiting tells whether, right after the rename and before the close,
// another process waits to write to the original (WriterWaiting): it will
// write into the original, which is no longer under `to`.
int ReplaceByRename(FileHandle original, const uint8_t* from, std::size_t fromLength,
                    const uint8_t* to, std::size_t toLength, bool* replaced, bool* writerWaiting);
int RemoveName(const uint8_t* name, std::size_t nameLength);
// Makes the folder that holds `name` durable, so a rename in it survives a
// crash (a no-op where the rename itself is written through).
int SyncFolderOf(const uint8_t* name, std::size_t nameLength);
// Gives the file named `from` the name `to` with one rename that never
// replaces: fails with the system's error for an existing name when anything
// is there (renameat2 with RENAME_NOREPLACE; MoveFileEx without
// MOVEFILE_REPLACE_EXISTING). A file system that cannot promise it fails
// with its error; nothing is renamed then.
int RenameWithoutReplace(const uint8_t* from, std::size_t fromLength, const uint8_t* to,
                         std::size_t toLength);

// Memory: one block at a time for the header window; kErrorOutOfMemory when
// the request cannot be met.
int AllocateBlock(std::size_t size, void** block);
void ReleaseBlock(void* block);

}  // namespace puftest
