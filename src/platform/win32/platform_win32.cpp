// Win32 implementation of the platform layer: kernel32 calls (and advapi32's
// for a file's security descriptor), each
// failure handed back as its GetLastError() code (2 file not found, 3 path not
// found, 5 access denied, 6 invalid handle, ...), see ErrorNumber.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// shellapi.h and aclapi.h need the types of windows.h.
#include <aclapi.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace puftest {

namespace {

// Set by the console control handler, which runs on a thread of its own.
volatile LONG interruptFlag = 0;
HANDLE interruptEvent = nullptr;

// A read of standard input does not return on Ctrl-C by itself: a pipe read
// goes on waiting (under Wine not even CancelSynchronousIo reaches it), a
// console read only sometimes returns; nor does a write into a pipe nobody
// reads or to a console whose output is held. While the main thread waits in
// such a call, the handler therefore ends the run itself: all console text
// was written out before the read, and text a held write could not deliver
// is dropped. The lock keeps the main thread from leaving the call and
// writing anything while the handler decides.
CRITICAL_SECTION waitLock;
bool waitPending = false;
// Set once the buffer has been changed: from then on Ctrl-C is swallowed, so
// that the change is reported.
bool interruptsIgnored = false;

// How long a read that brought no byte waits for a Ctrl-C that may have
// caused it.
constexpr DWORD kHandlerWaitMilliseconds = 250;

// The exit code a process ended by its console's close gets from the system.
constexpr UINT kClosedExitCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Like a termination signal: the main thread removes what it made at
        // its next safe point and ends, or, once the buffer has been changed,
        // finishes and reports. The process ends when this handler returns,
        // so it waits; the main thread's end ends it too.
        EnterCriticalSection(&waitLock);
        if (!interruptsIgnored) {
            InterlockedExchange(&interruptFlag, static_cast<LONG>(event) + 1);
            SetEvent(interruptEvent);
            if (waitPending) {
                ::ExitProcess(kClosedExitCode);
            }
        }
        LeaveCriticalSection(&waitLock);
        Sleep(INFINITE);
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    EnterCriticalSection(&waitLock);
    if (!interruptsIgnored) {
        InterlockedExchange(&interruptFlag, 1);
        SetEvent(interruptEvent);
        if (waitPending) {
            ::ExitProcess(255);
        }
    }
    LeaveCriticalSection(&waitLock);
    return TRUE;  // the main thread sees the flag at its next safe point
}

void SetWaitPending(bool pending) {
    EnterCriticalSection(&waitLock);
    waitPending = pending;
    LeaveCriticalSection(&waitLock);
}

HANDLE ToHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file.value);
}

// Windows' own numbers, except two groups with a meaning of their own here: a
// full disk is a short write, and the device failures ERROR_WRITE_PROTECT (19)
// to ERROR_GEN_FAILURE (31) are the critical-error codes 0 to 12 of the drive,
// reported as 150 plus that code.
int ErrorNumber(DWORD error) {
    constexpr int kDeviceErrorBase = 150;
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        return kErrorShortWrite;
    }
    if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE) {
        return kDeviceErrorBase + static_cast<int>(error - ERROR_WRITE_PROTECT);
    }
    return static_cast<int>(error);
}

int LastError() {
    return ErrorNumber(GetLastError());
}

// A command line holds at most 32767 UTF-16 units (CreateProcess's limit),
// and so does a file name in the wide-character API.
constexpr std::size_t kMaxUnits = 32768;
// As WTF-8 a unit takes at most three bytes and each argument a NUL more; an
// argument takes at least two units of the line (itself or its quotation
// marks, and the blank after it), so there are at most half as many as units.
constexpr std::size_t kMaxArgumentBytes = 4 * kMaxUnits;
constexpr std::size_t kMaxArguments = kMaxUnits / 2 + 1;

struct ArgumentStore {
    char bytes[kMaxArgumentBytes];
    const char* parts[kMaxArguments];
};
ArgumentStore arguments;

bool consoleOutput = false;
bool consoleError = false;
// A write to a disk file finishes by itself; only a pipe or a console can
// hold it.
bool outputMayWait = false;
bool errorMayWait = false;

// Appends the WTF-8 form of a UTF-16 text: UTF-8, with an unpaired surrogate
// kept as the three bytes of its value, so that no name is lost on the way.
bool AppendWtf8(const wchar_t* text, char* out, std::size_t room, std::size_t* fill) {
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        uint32_t code = static_cast<uint16_t>(*p);
        if (code >= 0xD800 && code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(p[1]) - 0xDC00u);
            ++p;
        }
        uint8_t bytes[4];
        std::size_t n = 0;
        if (code < 0x80) {
            bytes[n++] = static_cast<uint8_t>(code);
        } else if (code < 0x800) {
            bytes[n++] = static_cast<uint8_t>(0xC0 | (code >> 6));
            bytes[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes[n++] = static_cast<uint8_t>(0xE0 | (code >> 12));
            bytes[n++] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
            bytes[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        } else {
            bytes[n++] = static_cast<uint8_t>(0xF0 | (code >> 18));
            bytes[n++] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
            bytes[n++] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
            bytes[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        }
        if (room - *fill < n + 1) {
            return false;
        }
        std::memcpy(out + *fill, bytes, n);
        *fill += n;
    }
    out[(*fill)++] = '\0';
    return true;
}

// The UTF-16 form of a WTF-8 name as AppendWtf8 made it, NUL-ended; false
// when it would not fit.
bool ToUtf16(const uint8_t* name, std::size_t length, wchar_t* out, std::size_t room) {
    std::size_t fill = 0;
    for (std::size_t i = 0; i < length;) {
        const uint8_t lead = name[i];
        std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length - i < size) {
            return false;
        }
        uint32_t code = size == 1 ? lead : lead & (0x7Fu >> size);
        for (std::size_t k = 1; k < size; ++k) {
            code = (code << 6) | (name[i + k] & 0x3Fu);
        }
        i += size;
        if (room - fill < (code >= 0x10000 ? 3u : 2u)) {
            return false;
        }
        if (code >= 0x10000) {
            out[fill++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out[fill++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out[fill++] = static_cast<wchar_t>(code);
        }
    }
    out[fill] = L'\0';
    return true;
}

int OpenFile(const uint8_t* name, std::size_t nameLength, DWORD access, DWORD share,
             FileHandle* file) {
    static wchar_t wideName[kMaxUnits];
    if (!ToUtf16(name, nameLength, wideName, kMaxUnits)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, so a
    // directory name fails here with ERROR_ACCESS_DENIED.
    HANDLE handle = CreateFileW(wideName, access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    file->value = reinterpret_cast<intptr_t>(handle);
    return 0;
}

// A partial write is completed; a write that stores nothing is a failure and
// is not repeated. While a write that can be held is under way, Ctrl-C ends
// the run from the handler. `write` hands one piece of at most maxPiece units
// to the system.
template <typename Unit, typename Write>
int WritePieces(const Unit* data, std::size_t count, std::size_t maxPiece, bool mayWait,
                Write write) {
    while (count > 0) {
        const DWORD ask = static_cast<DWORD>(count < maxPiece ? count : maxPiece);
        DWORD written = 0;
        SetWaitPending(mayWait);
        const BOOL ok = write(data, ask, &written);
        const DWORD error = GetLastError();
        SetWaitPending(false);
        if (!ok) {
            return ErrorNumber(error);
        }
        if (written == 0) {
            return kErrorShortWrite;
        }
        data += written;
        count -= written;
    }
    return 0;
}

int WriteBytes(HANDLE output, bool mayWait, const uint8_t* data, std::size_t length) {
    return WritePieces(data, length, 0x10000, mayWait,
                       [output](const uint8_t* piece, DWORD ask, DWORD* written) {
                           return WriteFile(output, piece, ask, written, nullptr);
                       });
}

int WriteUnits(HANDLE output, const uint16_t* units, std::size_t count) {
    return WritePieces(units, count, 0x2000, true,
                       [output](const uint16_t* piece, DWORD ask, DWORD* written) {
                           return WriteConsoleW(output, piece, ask, written, nullptr);
                       });
}

bool IsConsole(HANDLE stream) {
    DWORD mode = 0;
    return GetConsoleMode(stream, &mode) != 0;
}

// Whether a standard stream is the disk file whose information is given.
bool SameDiskFile(HANDLE stream, const BY_HANDLE_FILE_INFORMATION& file) {
    BY_HANDLE_FILE_INFORMATION info;
    return stream != nullptr && stream != INVALID_HANDLE_VALUE &&
           GetFileType(stream) == FILE_TYPE_DISK && GetFileInformationByHandle(stream, &info) &&
           info.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
           info.nFileIndexHigh == file.nFileIndexHigh && info.nFileIndexLow == file.nFileIndexLow;
}

}  // namespace

void PlatformStart() {
    InitializeCriticalSection(&waitLock);
    interruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    consoleOutput = IsConsole(output);
    consoleError = IsConsole(error);
    outputMayWait = GetFileType(output) != FILE_TYPE_DISK;
    errorMayWait = GetFileType(error) != FILE_TYPE_DISK;
}

ArgumentText PlatformArguments(int, const char* const*) {
    // The C run-time's argv comes from the ANSI command line, which cannot
    // hold every name; the wide one can.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return ArgumentText{arguments.parts, 0, LastError()};
    }
    ArgumentText result{arguments.parts, 0, 0};
    std::size_t fill = 0;
    for (int i = 1; i < count; ++i) {
        const char* start = arguments.bytes + fill;
        if (result.count == static_cast<int>(kMaxArguments) ||
            !AppendWtf8(wide[i], arguments.bytes, sizeof arguments.bytes, &fill)) {
            result.error = ErrorNumber(ERROR_INSUFFICIENT_BUFFER);
            break;
        }
        arguments.parts[result.count++] = start;
    }
    LocalFree(wide);
    return result;
}

NameEncoding FileNameEncoding() {
    return NameEncoding::Wtf8;
}

ConsoleForm StandardOutputForm() {
    return consoleOutput ? ConsoleForm::Utf16 : ConsoleForm::Bytes;
}

bool StandardOutputIsCharacterDevice() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool StandardOutputIsTerminal() {
    return consoleOutput;
}

int WriteStandardOutput(const uint8_t* data, std::size_t length) {
    return WriteBytes(GetStdHandle(STD_OUTPUT_HANDLE), outputMayWait, data, length);
}

int WriteStandardOutputUtf16(const uint16_t* units, std::size_t count) {
    return WriteUnits(GetStdHandle(STD_OUTPUT_HANDLE), units, count);
}

ConsoleForm StandardErrorForm() {
    return consoleError ? ConsoleForm::Utf16 : ConsoleForm::Bytes;
}

int WriteStandardError(const uint8_t* data, std::size_t length) {
    return WriteBytes(GetStdHandle(STD_ERROR_HANDLE), errorMayWait, data, length);
}

int WriteStandardErrorUtf16(const uint16_t* units, std::size_t count) {
    return WriteUnits(GetStdHandle(STD_ERROR_HANDLE), units, count);
}

int StopReadingStandardInput() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_DISK) {
        return 0;
    }
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    return CloseHandle(input) ? 0 : LastError();
}

int ReadStandardInputByte(uint8_t* byte, bool* got) {
    *got = false;
    EnterCriticalSection(&waitLock);
    if (InterruptRequested()) {
        LeaveCriticalSection(&waitLock);
        return kInterruptedRead;
    }
    waitPending = true;
    LeaveCriticalSection(&waitLock);

    DWORD n = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), byte, 1, &n, nullptr);
    const DWORD error = GetLastError();
    SetWaitPending(false);

    if (ok && n == 1) {
        *got = true;
        return 0;
    }
    if (!ok && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF &&
        error != ERROR_OPERATION_ABORTED) {
        return ErrorNumber(error);
    }
    // No byte came: the end of input (a pipe whose writer is gone counts as
    // that), or a console read that Ctrl-C cut short. The handler runs later,
    // on a thread of its own, and a Ctrl-C that also ends the program feeding
    // the pipe closes it at the same moment; so the end is trusted only once
    // the handler has had time to speak.
    if (WaitForSingleObject(interruptEvent, kHandlerWaitMilliseconds) == WAIT_OBJECT_0 ||
        error == ERROR_OPERATION_ABORTED) {
        return kInterruptedRead;
    }
    return 0;
}

// A console takes UTF-16, and everything else the bytes as they are: the
// Codeset form is never chosen here.
std::size_t CodesetBytesOfCp437(uint8_t, uint8_t* out) {
    out[0] = '?';
    return 1;
}

bool InterruptRequested() {
    return InterlockedCompareExchange(&interruptFlag, 0, 0) != 0;
}

void IgnoreInterrupts() {
    EnterCriticalSection(&waitLock);
    interruptsIgnored = true;
    InterlockedExchange(&interruptFlag, 0);
    ResetEvent(interruptEvent);
    LeaveCriticalSection(&waitLock);
}

void ExitProcess(int code) {
    ::ExitProcess(static_cast<UINT>(code & 0xFF));
}

namespace {

// Whether the name leads to a file at all, before it is opened: the
// attributes of a device name (NUL, CON, COM1) or a pipe are no file's, and
// opening a pipe would connect to it. A name that cannot be looked at is left
// to the open, which reports why.
bool NamesDiskFile(const uint8_t* name, std::size_t nameLength) {
    static wchar_t wideName[kMaxUnits];
    if (!ToUtf16(name, nameLength, wideName, kMaxUnits)) {
        return true;
    }
    if (wideName[0] == L'\\' && wideName[1] == L'\\' && wideName[2] == L'.' &&
        wideName[3] == L'\\') {
        return false;  // \\.\ names a device or a pipe
    }
    const DWORD attributes = GetFileAttributesW(wideName);
    return attributes == INVALID_FILE_ATTRIBUTES ||
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace

void ExitInterrupted(int code) {
    // Ctrl-C and Ctrl-Break set 1; a close, logoff or shutdown its event + 1.
    if (InterlockedCompareExchange(&interruptFlag, 0, 0) > 1) {
        ::ExitProcess(kClosedExitCode);
    }
    ::ExitProcess(static_cast<UINT>(code & 0xFF));
}

int OpenForReading(const uint8_t* name, std::size_t nameLength, FileHandle* file) {
    if (!NamesDiskFile(name, nameLength)) {
        return kErrorNotAFile;
    }
    FileHandle opened;
    const int error =
        OpenFile(name, nameLength, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &opened);
    // Another program holds it for a change and shares no writing.
    if (error == ERROR_SHARING_VIOLATION) {
        return kErrorInUse;
    }
    if (error != 0) {
        return error;
    }
    // NUL, a console, a pipe: only a disk file is a buffer.
    if (GetFileType(ToHandle(opened)) != FILE_TYPE_DISK) {
        CloseHandle(ToHandle(opened));
        return kErrorNotAFile;
    }
    *file = opened;
    return 0;
}

int OpenForChange(const uint8_t* name, std::size_t nameLength, FileHandle* file,
                  ChangeRefusal* refusal) {
    *refusal = ChangeRefusal::None;
    if (!NamesDiskFile(name, nameLength)) {
        *refusal = ChangeRefusal::NotAFile;
        return 0;
    }
    // Sharing read access only: an open for writing elsewhere makes this one
    // fail, and while it holds, no other open for writing succeeds.
    FileHandle opened;
    const int error =
        OpenFile(name, nameLength, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &opened);
    if (error == ERROR_SHARING_VIOLATION) {
        *refusal = ChangeRefusal::InUse;
        return 0;
    }
    if (error != 0) {
        return error;
    }
    if (GetFileType(ToHandle(opened)) != FILE_TYPE_DISK) {
        CloseHandle(ToHandle(opened));
        *refusal = ChangeRefusal::NotAFile;
        return 0;
    }
    *file = opened;
    return 0;
}

int NameLeadsTo(const uint8_t* name, std::size_t nameLength, FileHandle file, bool* same) {
    *same = false;
    // Attributes only: this open neither reads nor writes, and shares all.
    FileHandle named;
    const int error = OpenFile(name, nameLength, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &named);
    if (error == ErrorNumber(ERROR_FILE_NOT_FOUND) || error == ErrorNumber(ERROR_PATH_NOT_FOUND)) {
        return 0;
    }
    if (error != 0) {
        return error;
    }
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool known = GetFileInformationByHandle(ToHandle(named), &a) &&
                       GetFileInformationByHandle(ToHandle(file), &b);
    const int queryError = known ? 0 : LastError();
    CloseHandle(ToHandle(named));
    if (queryError != 0) {
        return queryError;
    }
    *same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
            a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    return 0;
}

int StandardInputIsFile(const FileIdentity& identity, bool* same) {
    *same = false;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION info;
    // A console, a pipe or no input at all has no file identity to match;
    // neither has, under Wine, a file inherited from a Linux process.
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(input, &info)) {
        return 0;
    }
    *same =
        info.dwVolumeSerialNumber == identity.device &&
        ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == identity.inode;
    return 0;
}

StreamsOnFile StandardStreamsOnFile(const uint8_t* name, std::size_t nameLength) {
    StreamsOnFile on;
    // No access asked for: only the file's information is read.
    FileHandle opened;
    if (OpenFile(name, nameLength, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 &opened) != 0) {
        return on;
    }
    BY_HANDLE_FILE_INFORMATION file;
    if (GetFileType(ToHandle(opened)) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(ToHandle(opened), &file)) {
        on.output = SameDiskFile(GetStdHandle(STD_OUTPUT_HANDLE), file);
        on.error = on.output && SameDiskFile(GetStdHandle(STD_ERROR_HANDLE), file);
    }
    CloseHandle(ToHandle(opened));
    return on;
}

namespace {

// Windows times count 100-nanosecond ticks.
void SplitTicks(uint64_t ticks, int64_t* seconds, int64_t* nanoseconds) {
    *seconds = static_cast<int64_t>(ticks / 10000000u);
    *nanoseconds = static_cast<int64_t>(ticks % 10000000u) * 100;
}

}  // namespace

int QueryFileIdentity(FileHandle file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(ToHandle(file), &info)) {
        return LastError();
    }
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(ToHandle(file), FileBasicInfo, &basic, sizeof basic)) {
        return LastError();
    }
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    SplitTicks(static_cast<uint64_t>(basic.LastWriteTime.QuadPart), &identity->modifiedSeconds,
               &identity->modifiedNanoseconds);
    SplitTicks(static_cast<uint64_t>(basic.ChangeTime.QuadPart), &identity->changedSeconds,
               &identity->changedNanoseconds);
    return 0;
}

int ReadAt(FileHandle file, int64_t offset, uint8_t* data, std::size_t length, std::size_t* got) {
    *got = 0;
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    const auto position = static_cast<uint64_t>(offset);
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD ask = length < 0x7FFFFFFF ? static_cast<DWORD>(length) : 0x7FFFFFFF;
    DWORD n = 0;
    if (!ReadFile(ToHandle(file), data, ask, &n, &at)) {
        // A read that starts at or past the end reports it as an error.
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : ErrorNumber(error);
    }
    *got = n;
    return 0;
}

int TruncateFile(FileHandle file, int64_t size) {
    LARGE_INTEGER position;
    position.QuadPart = size;
    if (!SetFilePointerEx(ToHandle(file), position, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(ToHandle(file))) {
        return LastError();
    }
    return 0;
}

int SyncFile(FileHandle file) {
    return FlushFileBuffers(ToHandle(file)) ? 0 : LastError();
}

int CloseFile(FileHandle file) {
    return CloseHandle(ToHandle(file)) ? 0 : LastError();
}

// The change's open shares read access only: no writer gets in to wait.
int WriterWaiting(FileHandle, bool* waiting) {
    *waiting = false;
    return 0;
}

int FinalName(const uint8_t* name, std::size_t nameLength, FileHandle file, uint8_t* room,
              std::size_t size, std::size_t* length) {
    static wchar_t given[kMaxUnits];
    static wchar_t full[kMaxUnits];
    static wchar_t resolved[kMaxUnits];
    if (!ToUtf16(name, nameLength, given, kMaxUnits)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    const DWORD fullLength = GetFullPathNameW(given, kMaxUnits, full, nullptr);
    if (fullLength == 0 || fullLength >= kMaxUnits) {
        return fullLength == 0 ? LastError() : ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    // The path of the open file itself, every link and junction resolved.
    const DWORD finalLength =
        GetFinalPathNameByHandleW(ToHandle(file), resolved, kMaxUnits, FILE_NAME_NORMALIZED);
    if (finalLength == 0 || finalLength >= kMaxUnits) {
        return finalLength == 0 ? LastError() : ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    // \\?\C:\... is C:\..., \\?\UNC\server\... is \\server\...
    const wchar_t* shown = resolved;
    if (std::wcsncmp(resolved, L"\\\\?\\UNC\\", 8) == 0) {
        resolved[6] = L'\\';
        shown = resolved + 6;
    } else if (std::wcsncmp(resolved, L"\\\\?\\", 4) == 0 && resolved[5] == L':') {
        shown = resolved + 4;
    }
    // A name that leads to the file directly is kept as it was given.
    if (CompareStringOrdinal(shown, -1, full, -1, TRUE) == CSTR_EQUAL) {
        if (nameLength > size) {
            return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
        }
        std::memcpy(room, name, nameLength);
        *length = nameLength;
        return 0;
    }
    std::size_t fill = 0;
    if (!AppendWtf8(shown, reinterpret_cast<char*>(room), size, &fill)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    *length = fill - 1;  // without the NUL
    return 0;
}

int CountNames(FileHandle file, int64_t* names) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(ToHandle(file), &info)) {
        return LastError();
    }
    *names = static_cast<int64_t>(info.nNumberOfLinks);
    return 0;
}

namespace {

// The wide forms of two names at once, for the calls that take two.
wchar_t firstWide[kMaxUnits];
wchar_t secondWide[kMaxUnits];

bool ToWide(const uint8_t* name, std::size_t nameLength, wchar_t* out) {
    return ToUtf16(name, nameLength, out, kMaxUnits);
}

}  // namespace

int NameExists(const uint8_t* name, std::size_t nameLength, bool* exists) {
    *exists = false;
    if (!ToWide(name, nameLength, firstWide)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    if (GetFileAttributesW(firstWide) != INVALID_FILE_ATTRIBUTES) {
        *exists = true;
        return 0;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : ErrorNumber(error);
}

int CreateNewFile(const uint8_t* name, std::size_t nameLength, FileHandle* file) {
    if (!ToWide(name, nameLength, firstWide)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    // The owner and the DACL are the original's, set through this handle.
    HANDLE handle = CreateFileW(firstWide, GENERIC_READ | GENERIC_WRITE | WRITE_OWNER | WRITE_DAC,
                                0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    file->value = reinterpret_cast<intptr_t>(handle);
    return 0;
}

int GiveOwner(FileHandle model, FileHandle file, bool* refused) {
    *refused = false;
    PSID owner = nullptr;
    PSID own = nullptr;
    PSECURITY_DESCRIPTOR modelDescriptor = nullptr;
    PSECURITY_DESCRIPTOR fileDescriptor = nullptr;
    DWORD error = GetSecurityInfo(ToHandle(model), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &owner, nullptr, nullptr, nullptr, &modelDescriptor);
    if (error == ERROR_SUCCESS) {
        error = GetSecurityInfo(ToHandle(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &own,
                                nullptr, nullptr, nullptr, &fileDescriptor);
    }
    // Only a user with the restore privilege may name another owner.
    if (error == ERROR_SUCCESS && !EqualSid(owner, own)) {
        error = SetSecurityInfo(ToHandle(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                                nullptr, nullptr, nullptr);
        if (error == ERROR_INVALID_OWNER || error == ERROR_ACCESS_DENIED ||
            error == ERROR_PRIVILEGE_NOT_HELD) {
            *refused = true;
            error = ERROR_SUCCESS;
        }
    }
    LocalFree(modelDescriptor);
    LocalFree(fileDescriptor);
    return ErrorNumber(error);
}

// The DACL as the original has it, inherited entries and protection from
// inheritance alike, then its attributes (hidden, system, archive, ...).
int CopyFileAccess(FileHandle model, FileHandle file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(ToHandle(model), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (error == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
        if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
            what |= (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION;
        }
        error =
            SetSecurityInfo(ToHandle(file), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    }
    LocalFree(descriptor);
    if (error != ERROR_SUCCESS) {
        return ErrorNumber(error);
    }
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(ToHandle(model), FileBasicInfo, &basic, sizeof basic)) {
        return LastError();
    }
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO attributes = {};
    attributes.FileAttributes = basic.FileAttributes & kKept;
    if (attributes.FileAttributes == 0) {
        attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    // Zero times are left as they are.
    if (!SetFileInformationByHandle(ToHandle(file), FileBasicInfo, &attributes,
                                    sizeof attributes)) {
        return LastError();
    }
    return 0;
}

int WriteToFile(FileHandle file, const uint8_t* data, std::size_t length) {
    while (length > 0) {
        const DWORD ask = length < 0x100000 ? static_cast<DWORD>(length) : 0x100000;
        DWORD written = 0;
        if (!WriteFile(ToHandle(file), data, ask, &written, nullptr)) {
            return LastError();
        }
        if (written == 0) {
            return kErrorShortWrite;
        }
        data += written;
        length -= written;
    }
    return 0;
}

int LinkName(const uint8_t* name, std::size_t nameLength, const uint8_t* link,
             std::size_t linkLength, bool* unsupported) {
    *unsupported = false;
    if (!ToWide(name, nameLength, firstWide) || !ToWide(link, linkLength, secondWide)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    if (CreateHardLinkW(secondWide, firstWide, nullptr)) {
        return 0;
    }
    // FAT and exFAT, and network shares that offer none.
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_NOT_SAME_DEVICE || error == ERROR_TOO_MANY_LINKS) {
        *unsupported = true;
        return 0;
    }
    return ErrorNumber(error);
}

int ReplaceByRename(FileHandle original, const uint8_t* from, std::size_t fromLength,
                    const uint8_t* to, std::size_t toLength, bool* replaced, bool* writerWaiting) {
    *replaced = false;
    // Sharing read access only, the original let no writer in (WriterWaiting).
    *writerWaiting = false;
    if (!ToWide(from, fromLength, firstWide) || !ToWide(to, toLength, secondWide)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    // The original was opened without shared delete access, so no other
    // program could remove or rename it meanwhile; it must be closed before
    // another file can take its name.
    if (!CloseHandle(ToHandle(original))) {
        return LastError();
    }
    if (!MoveFileExW(firstWide, secondWide, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return LastError();
    }
    *replaced = true;
    return 0;
}

int RemoveName(const uint8_t* name, std::size_t nameLength) {
    if (!ToWide(name, nameLength, firstWide)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    return DeleteFileW(firstWide) ? 0 : LastError();
}

// The rename was written through; a folder cannot be flushed on its own.
int SyncFolderOf(const uint8_t*, std::size_t) {
    return 0;
}

int RenameWithoutReplace(const uint8_t* from, std::size_t fromLength, const uint8_t* to,
                         std::size_t toLength) {
    if (!ToWide(from, fromLength, firstWide) || !ToWide(to, toLength, secondWide)) {
        return ErrorNumber(ERROR_FILENAME_EXCED_RANGE);
    }
    return MoveFileExW(firstWide, secondWide, MOVEFILE_WRITE_THROUGH) ? 0 : LastError();
}

int AllocateBlock(std::size_t size, void** block) {
    *block = HeapAlloc(GetProcessHeap(), 0, size);
    return *block == nullptr ? kErrorOutOfMemory : 0;
}

void ReleaseBlock(void* block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

}  // namespace puftest
