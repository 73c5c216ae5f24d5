// POSIX implementation of the platform layer: plain system calls, each
// failure handed back as its errno value.
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/platform.h"

namespace puftest {

namespace {

volatile std::sig_atomic_t interruptFlag = 0;

NameEncoding nameEncoding = NameEncoding::Bytes;
ConsoleForm consoleForm = ConsoleForm::Bytes;
ConsoleForm errorForm = ConsoleForm::Bytes;

// The Codeset form of each code page 437 byte 128..255, made once.
struct CodesetChar {
    uint8_t length;
    uint8_t bytes[kMaxCodesetBytes];
};
CodesetChar codesetChars[128];

// Whether a terminal may obey the byte as a control: C0, DEL, and the C1
// controls that an 8-bit code set such as ISO-8859-1 leaves at 128..159.
bool IsTerminalControl(uint8_t b) {
    return b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F);
}

// Converts each of the bytes 128..255 alone with the C library's iconv from
// code page 437 to the code set; without a converter every one is '?', so the
// terminal still gets nothing it could obey.
void MakeCodesetChars(const char* codeset) {
    for (CodesetChar& c : codesetChars) {
        c = CodesetChar{1, {'?'}};
    }
    iconv_t converter = iconv_open(codeset, "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return;
    }
    for (int i = 0; i < 128; ++i) {
        char in = static_cast<char>(0x80 + i);
        char out[kMaxCodesetBytes];
        char* from = &in;
        char* to = out;
        std::size_t fromLeft = 1;
        std::size_t toLeft = sizeof out;
        const std::size_t done = iconv(converter, &from, &fromLeft, &to, &toLeft);
        const std::size_t length = sizeof out - toLeft;
        // A code set with shift states would need a sequence back to its
        // initial state after the character: such a character stays '?'.
        const bool stateless =
            iconv(converter, nullptr, nullptr, &to, &toLeft) == 0 && sizeof out - toLeft == length;
        bool usable =
            done != static_cast<std::size_t>(-1) && fromLeft == 0 && stateless && length > 0;
        for (std::size_t k = 0; usable && k < length; ++k) {
            usable = !IsTerminalControl(static_cast<uint8_t>(out[k]));
        }
        if (usable) {
            codesetChars[i].length = static_cast<uint8_t>(length);
            std::memcpy(codesetChars[i].bytes, out, length);
        }
    }
    iconv_close(converter);
}

// The codeset of the C and POSIX locales, as C libraries name it: a terminal
// there is handed the code page 437 bytes as they are.
bool IsAsciiCodeset(const char* codeset) {
    return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
           std::strcmp(codeset, "US-ASCII") == 0;
}

// The signals that end a run as Ctrl-C does; the flag holds the one that came.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void OnInterrupt(int signal) {
    interruptFlag = signal;
}

void SetDisposition(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read must return so the flag is seen
    sigaction(signal, &action, nullptr);
}

void AddInterruptSignals(sigset_t* set) {
    for (const int signal : kInterruptSignals) {
        sigaddset(set, signal);
    }
}

int WriteError(int error) {
    return error == ENOSPC ? kErrorShortWrite : error;
}

// With a standard stream closed, open() hands out its number, and console
// writes would land in the buffer file. Buffer files therefore never use 0..2.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// The NUL-ended form of a name, for the calls that take a path. The system
// takes names of fewer than PATH_MAX bytes; for a longer one ToSystemName
// gives nullptr and sets the error the system would give it. Held outside the
// stack, which may be small (ulimit -s): one for the opens and the lookups,
// two for the calls that take two names, which are never nested.
struct CName {
    char text[PATH_MAX];
};
CName lookupName;
CName firstName;
CName secondName;

const char* ToSystemName(const uint8_t* name, std::size_t nameLength, CName& room) {
    if (nameLength >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(room.text, name, nameLength);
    room.text[nameLength] = '\0';
    return room.text;
}

// An open that a signal cut short is repeated unless the user interrupted.
int OpenFile(const uint8_t* name, std::size_t nameLength, int flags, mode_t mode = 0) {
    const char* cname = ToSystemName(name, nameLength, lookupName);
    if (cname == nullptr) {
        return -1;
    }
    int fd;
    do {
        fd = open(cname, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR && interruptFlag == 0);
    return AboveStandardStreams(fd);
}

int CloseKeepingError(int fd, int error) {
    close(fd);
    return error;
}

// Whether fd takes bytes now, without waiting; a failed poll or a closed
// reader counts as taking them, and the write then tells. A regular file
// always takes them.
bool TakesBytesNow(int fd) {
    pollfd output = {fd, POLLOUT, 0};
    return poll(&output, 1, 0) != 0;
}

// A partial write is completed; a write that stores nothing is a failure and
// is not repeated. Only the user's Ctrl-C stops a write that waits (a pipe
// nobody reads, a terminal stopped with Ctrl-S): SIGINT has no SA_RESTART, so
// the write returns early, and the rest is dropped. After a Ctrl-C that came
// before, the pending text is written only where the output takes it at once.
int WriteAll(int fd, const uint8_t* data, std::size_t length) {
    while (length > 0) {
        if (interruptFlag != 0 && !TakesBytesNow(fd)) {
            return kInterruptedWrite;
        }
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno != EINTR) {
                return WriteError(errno);
            }
        } else if (n == 0) {
            return kErrorShortWrite;
        } else {
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        if (length > 0 && interruptFlag != 0) {
            return kInterruptedWrite;
        }
    }
    return 0;
}

bool SameFile(int fd, const struct stat& file) {
    struct stat info;
    return fstat(fd, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

// As many symbolic links as Linux follows in one name.
constexpr int kMostLinksFollowed = 40;

// The descriptor that holds a write lease, while it is open; -1 for none.
int leasedFd = -1;

// Opens the regular file the name leads to (see OpenForReading): a look at
// it first, then an open that does not wait, then the opened file's type.
// *fd stays -1, with no error, when it is no regular file. An open that a
// lease of another process's would make wait is kErrorInUse.
int OpenRegularFile(const uint8_t* name, std::size_t nameLength, int access, int* fd) {
    *fd = -1;
    const char* cname = ToSystemName(name, nameLength, lookupName);
    if (cname == nullptr) {
        return errno;
    }
    struct stat info;
    if (stat(cname, &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return 0;
    }
    const int opened = OpenFile(name, nameLength, access | O_NONBLOCK);
    if (opened < 0) {
        return errno == EWOULDBLOCK ? kErrorInUse : errno;
    }
    if (fstat(opened, &info) != 0) {
        return CloseKeepingError(opened, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return CloseKeepingError(opened, 0);
    }
    const int flags = fcntl(opened, F_GETFL);
    if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return CloseKeepingError(opened, errno);
    }
    *fd = opened;
    return 0;
}

}  // namespace

void PlatformStart() {
    // A closed pipe must come back as EPIPE from write, and a write past the
    // file-size limit as EFBIG, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Another open of the buffer during the cut breaks its lease with SIGIO;
    // the open waits until the cut is done, and the tool needs no word of it.
    std::signal(SIGIO, SIG_IGN);
    SetDisposition(SIGINT, OnInterrupt);
    // A termination signal that the caller had ignored (nohup) stays ignored.
    for (const int signal : kInterruptSignals) {
        struct sigaction before;
        if (signal != SIGINT && sigaction(signal, nullptr, &before) == 0 &&
            before.sa_handler != SIG_IGN) {
            SetDisposition(signal, OnInterrupt);
        }
    }
    // The user's locale, as every program takes it, only to learn its
    // codeset: in UTF-8 names arrive in UTF-8 and a terminal expects it; a
    // terminal of another code set than ASCII expects that code set.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    const bool outputTerminal = isatty(STDOUT_FILENO) == 1;
    const bool errorTerminal = isatty(STDERR_FILENO) == 1;
    if (std::strcmp(codeset, "UTF-8") == 0) {
        nameEncoding = NameEncoding::Utf8;
        if (outputTerminal) {
            consoleForm = ConsoleForm::Utf8;
        }
        if (errorTerminal) {
            errorForm = ConsoleForm::Utf8;
        }
    } else if (!IsAsciiCodeset(codeset) && (outputTerminal || errorTerminal)) {
        MakeCodesetChars(codeset);
        if (outputTerminal) {
            consoleForm = ConsoleForm::Codeset;
        }
        if (errorTerminal) {
            errorForm = ConsoleForm::Codeset;
        }
    }
}

ArgumentText PlatformArguments(int argc, const char* const* argv) {
    return ArgumentText{argv + 1, argc > 1 ? argc - 1 : 0};
}

NameEncoding FileNameEncoding() {
    return nameEncoding;
}

ConsoleForm StandardOutputForm() {
    return consoleForm;
}

bool StandardOutputIsCharacterDevice() {
    struct stat info;
    return fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int WriteStandardOutput(const uint8_t* data, std::size_t length) {
    return WriteAll(STDOUT_FILENO, data, length);
}

// A POSIX standard stream never takes UTF-16: the forms do not name it here.
int WriteStandardOutputUtf16(const uint16_t*, std::size_t) {
    return EINVAL;
}

ConsoleForm StandardErrorForm() {
    return errorForm;
}

int WriteStandardError(const uint8_t* data, std::size_t length) {
    return WriteAll(STDERR_FILENO, data, length);
}

int WriteStandardErrorUtf16(const uint16_t*, std::size_t) {
    return EINVAL;
}

int StopReadingStandardInput() {
    // Descriptor 0 stays taken, by /dev/null, so no file the run opens gets it.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    if (fd == STDIN_FILENO) {
        return 0;
    }
    const int error = dup2(fd, STDIN_FILENO) < 0 ? errno : 0;
    close(fd);
    return error;
}

int ReadStandardInputByte(uint8_t* byte, bool* got) {
    *got = false;
    // Wait with the interrupt blocked except inside ppoll, so a Ctrl-C that
    // comes just before the wait cannot be lost while read() blocks.
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    AddInterruptSignals(&interrupt);
    sigprocmask(SIG_BLOCK, &interrupt, &previous);
    int ready = 0;
    if (interruptFlag == 0) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        ready = ppoll(&input, 1, nullptr, &previous);
    }
    int pollError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (interruptFlag != 0 || (ready < 0 && pollError == EINTR)) {
        return kInterruptedRead;
    }
    ssize_t n = read(STDIN_FILENO, byte, 1);
    if (n < 0) {
        return errno == EINTR ? kInterruptedRead : errno;
    }
    *got = n == 1;
    return 0;
}

std::size_t CodesetBytesOfCp437(uint8_t c, uint8_t* out) {
    const CodesetChar& form = codesetChars[c & 0x7F];
    std::memcpy(out, form.bytes, form.length);
    return form.length;
}

bool InterruptRequested() {
    return interruptFlag != 0;
}

void IgnoreInterrupts() {
    // Ignoring them first means no handler can set the flag again once it is
    // cleared; a signal already pending is discarded with the disposition.
    for (const int signal : kInterruptSignals) {
        SetDisposition(signal, SIG_IGN);
    }
    interruptFlag = 0;
}

void ExitProcess(int code) {
    _exit(code & 0xFF);
}

void ExitInterrupted(int code) {
    const int signal = interruptFlag;
    if (signal != 0 && signal != SIGINT) {
        SetDisposition(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
    }
    _exit(code & 0xFF);
}

int OpenForReading(const uint8_t* name, std::size_t nameLength, FileHandle* file) {
    int fd = -1;
    const int error = OpenRegularFile(name, nameLength, O_RDONLY, &fd);
    if (error != 0) {
        return error;
    }
    if (fd < 0) {
        return kErrorNotAFile;
    }
    file->value = fd;
    return 0;
}

int OpenForChange(const uint8_t* name, std::size_t nameLength, FileHandle* file,
                  ChangeRefusal* refusal) {
    *refusal = ChangeRefusal::None;
    int fd = -1;
    const int error = OpenRegularFile(name, nameLength, O_RDWR, &fd);
    if (error == kErrorInUse) {
        *refusal = ChangeRefusal::InUse;
        return 0;
    }
    if (error != 0) {
        return error;
    }
    if (fd < 0) {
        *refusal = ChangeRefusal::NotAFile;
        return 0;
    }
    // A write lease is granted only while no other descriptor of the file is
    // open, and until it is given up every other open waits. Where the file
    // system or the owner allows none, the change goes on unguarded.
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        const int leaseError = errno;
        if (leaseError == EAGAIN) {
            *refusal = ChangeRefusal::InUse;
            return CloseKeepingError(fd, 0);
        }
        if (leaseError != EINVAL && leaseError != EACCES && leaseError != ENOLCK) {
            return CloseKeepingError(fd, leaseError);
        }
    } else {
        leasedFd = fd;
    }
    file->value = fd;
    return 0;
}

int NameLeadsTo(const uint8_t* name, std::size_t nameLength, FileHandle file, bool* same) {
    *same = false;
    const char* cname = ToSystemName(name, nameLength, lookupName);
    if (cname == nullptr) {
        return errno;
    }
    struct stat named;
    struct stat open;
    if (fstat(static_cast<int>(file.value), &open) != 0) {
        return errno;
    }
    if (stat(cname, &named) != 0) {
        // Nothing under the name any more: it does not lead to the file.
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    }
    *same = named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    return 0;
}

int StandardInputIsFile(const FileIdentity& identity, bool* same) {
    *same = false;
    struct stat info;
    if (fstat(STDIN_FILENO, &info) != 0) {
        return errno;
    }
    *same = static_cast<uint64_t>(info.st_dev) == identity.device &&
            static_cast<uint64_t>(info.st_ino) == identity.inode;
    return 0;
}

StreamsOnFile StandardStreamsOnFile(const uint8_t* name, std::size_t nameLength) {
    StreamsOnFile on;
    const char* cname = ToSystemName(name, nameLength, lookupName);
    struct stat file;
    if (cname == nullptr || stat(cname, &file) != 0 || !S_ISREG(file.st_mode)) {
        return on;
    }
    on.output = SameFile(STDOUT_FILENO, file);
    // Standard error matters only when it is to take the report instead.
    on.error = on.output && SameFile(STDERR_FILENO, file);
    return on;
}

int QueryFileIdentity(FileHandle file, FileIdentity* identity) {
    struct stat info;
    if (fstat(static_cast<int>(file.value), &info) != 0) {
        return errno;
    }
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    identity->size = static_cast<int64_t>(info.st_size);
    identity->modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    identity->modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    identity->changedSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
    identity->changedNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
    return 0;
}

int ReadAt(FileHandle file, int64_t offset, uint8_t* data, std::size_t length, std::size_t* got) {
    *got = 0;
    ssize_t n;
    do {
        n = pread(static_cast<int>(file.value), data, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR && interruptFlag == 0);
    if (n < 0) {
        return errno;
    }
    *got = static_cast<std::size_t>(n);
    return 0;
}

int TruncateFile(FileHandle file, int64_t size) {
    return ftruncate(static_cast<int>(file.value), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int SyncFile(FileHandle file) {
    return fsync(static_cast<int>(file.value)) == 0 ? 0 : errno;
}

int CloseFile(FileHandle file) {
    if (file.value == leasedFd) {
        leasedFd = -1;
    }
    return close(static_cast<int>(file.value)) == 0 ? 0 : errno;
}

int WriterWaiting(FileHandle file, bool* waiting) {
    *waiting = false;
    const int fd = static_cast<int>(file.value);
    if (fd != leasedFd) {
        return 0;
    }
    // A pending break reports the type the lease is to become: none for an
    // open for writing, a read lease for one that only reads, which finds
    // the original's bytes in either name and loses nothing.
    const int lease = fcntl(fd, F_GETLEASE);
    if (lease < 0) {
        return errno;
    }
    *waiting = lease == F_UNLCK;
    return 0;
}

int FinalName(const uint8_t* name, std::size_t nameLength, FileHandle, uint8_t* room,
              std::size_t size, std::size_t* length) {
    if (ToSystemName(name, nameLength, firstName) == nullptr) {
        return errno;
    }
    // A link's target, when relative, starts from the link's folder: that
    // folder as the path names it, followed by the target.
    for (int links = 0;; ++links) {
        struct stat info;
        if (lstat(firstName.text, &info) != 0) {
            return errno;
        }
        if (!S_ISLNK(info.st_mode)) {
            break;
        }
        if (links == kMostLinksFollowed) {
            return ELOOP;
        }
        const ssize_t n = readlink(firstName.text, secondName.text, sizeof secondName.text);
        if (n < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(n) >= sizeof secondName.text) {
            return ENAMETOOLONG;
        }
        std::size_t folder = secondName.text[0] == '/' ? 0 : std::strlen(firstName.text);
        while (folder > 0 && firstName.text[folder - 1] != '/') {
            --folder;
        }
        if (folder + static_cast<std::size_t>(n) >= sizeof firstName.text) {
            return ENAMETOOLONG;
        }
        std::memcpy(firstName.text + folder, secondName.text, static_cast<std::size_t>(n));
        firstName.text[folder + static_cast<std::size_t>(n)] = '\0';
    }
    *length = std::strlen(firstName.text);
    if (*length > size) {
        return ENAMETOOLONG;
    }
    std::memcpy(room, firstName.text, *length);
    return 0;
}

int CountNames(FileHandle file, int64_t* names) {
    struct stat info;
    if (fstat(static_cast<int>(file.value), &info) != 0) {
        return errno;
    }
    *names = static_cast<int64_t>(info.st_nlink);
    return 0;
}

int NameExists(const uint8_t* name, std::size_t nameLength, bool* exists) {
    *exists = false;
    if (ToSystemName(name, nameLength, firstName) == nullptr) {
        return ENAMETOOLONG;
    }
    struct stat info;
    if (lstat(firstName.text, &info) == 0) {
        *exists = true;
        return 0;
    }
    return errno == ENOENT ? 0 : errno;
}

int CreateNewFile(const uint8_t* name, std::size_t nameLength, FileHandle* file) {
    // Readable only by the owner until CopyFileAccess gives it the buffer's bits.
    int fd = OpenFile(name, nameLength, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return errno;
    }
    file->value = fd;
    return 0;
}

int GiveOwner(FileHandle model, FileHandle file, bool* refused) {
    *refused = false;
    struct stat info;
    if (fstat(static_cast<int>(model.value), &info) != 0) {
        return errno;
    }
    // Only root may give a file away, and a user only a group of the user's;
    // an owner this user namespace cannot name is EINVAL.
    if (fchown(static_cast<int>(file.value), info.st_uid, info.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL) {
            return errno;
        }
        *refused = true;
    }
    return 0;
}

namespace {

// The names of a file's extended attributes and one value; the system's
// limits for both are 64 KiB. Held outside the stack, which may be small.
struct AttributeRoom {
    char modelNames[65536];
    char fileNames[65536];
    uint8_t value[65536];
    uint8_t fileValue[65536];
};
AttributeRoom attributes;

// The NUL-ended names of the file's attributes; none where the file system
// has no extended attributes.
int ListAttributes(int fd, char* names, std::size_t room, std::size_t* length) {
    *length = 0;
    const ssize_t n = flistxattr(fd, names, room);
    if (n < 0) {
        return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
    }
    *length = static_cast<std::size_t>(n);
    return 0;
}

bool Listed(const char* names, std::size_t length, const char* name) {
    for (std::size_t at = 0; at < length; at += std::strlen(names + at) + 1) {
        if (std::strcmp(names + at, name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int CopyFileAccess(FileHandle model, FileHandle file) {
    const int modelFd = static_cast<int>(model.value);
    const int fd = static_cast<int>(file.value);
    struct stat info;
    if (fstat(modelFd, &info) != 0) {
        return errno;
    }
    std::size_t modelLength = 0;
    std::size_t fileLength = 0;
    int error =
        ListAttributes(modelFd, attributes.modelNames, sizeof attributes.modelNames, &modelLength);
    if (error == 0) {
        error = ListAttributes(fd, attributes.fileNames, sizeof attributes.fileNames, &fileLength);
    }
    if (error != 0) {
        return error;
    }
    // An ACL the new file got from the folder's default ACL and the model
    // lacks goes first. Other attributes a new file gets (a security label)
    // are the system's policy, not the model's to take away.
    const char* names = attributes.fileNames;
    for (std::size_t at = 0; at < fileLength; at += std::strlen(names + at) + 1) {
        if (std::strncmp(names + at, "system.", 7) == 0 &&
            !Listed(attributes.modelNames, modelLength, names + at) &&
            fremovexattr(fd, names + at) != 0 && errno != ENODATA) {
            return errno;
        }
    }
    if (fchmod(fd, info.st_mode & 07777) != 0) {
        return errno;
    }
    // Then the model's attributes, an access ACL among them: after the
    // permission bits, which an ACL's mask sets as in the model.
    names = attributes.modelNames;
    for (std::size_t at = 0; at < modelLength; at += std::strlen(names + at) + 1) {
        const ssize_t size =
            fgetxattr(modelFd, names + at, attributes.value, sizeof attributes.value);
        if (size < 0) {
            // Not readable by this run (trusted.*), or gone meanwhile.
            if (errno == EACCES || errno == EPERM || errno == ENODATA) {
                continue;
            }
            return errno;
        }
        // A value the new file has already (the same security label) needs
        // no permission to set.
        const ssize_t has =
            fgetxattr(fd, names + at, attributes.fileValue, sizeof attributes.fileValue);
        if (has < 0 && errno != ENODATA) {
            return errno;
        }
        if (has == size && std::memcmp(attributes.fileValue, attributes.value,
                                       static_cast<std::size_t>(size)) == 0) {
            continue;
        }
        if (fsetxattr(fd, names + at, attributes.value, static_cast<std::size_t>(size), 0) != 0) {
            return errno;
        }
    }
    return 0;
}

int WriteToFile(FileHandle file, const uint8_t* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(static_cast<int>(file.value), data, length);
        if (n < 0) {
            if (errno == EINTR && interruptFlag == 0) {
                continue;
            }
            return WriteError(errno);
        }
        if (n == 0) {
            return kErrorShortWrite;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

int LinkName(const uint8_t* name, std::size_t nameLength, const uint8_t* link,
             std::size_t linkLength, bool* unsupported) {
    *unsupported = false;
    if (ToSystemName(name, nameLength, firstName) == nullptr ||
        ToSystemName(link, linkLength, secondName) == nullptr) {
        return ENAMETOOLONG;
    }
    // Followed, so that a buffer reached through a symbolic link keeps its
    // own bytes under the second name, not the link.
    if (linkat(AT_FDCWD, firstName.text, AT_FDCWD, secondName.text, AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    // FAT and some network and FUSE file systems: no hard links at all; the
    // name lies on another mount than the file (a symbolic link across).
    if (errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOTSUP ||
        errno == ENOSYS || errno == EMLINK) {
        *unsupported = true;
        return 0;
    }
    return errno;
}

int ReplaceByRename(FileHandle original, const uint8_t* from, std::size_t fromLength,
                    const uint8_t* to, std::size_t toLength, bool* replaced, bool* writerWaiting) {
    *replaced = false;
    *writerWaiting = false;
    if (ToSystemName(from, fromLength, firstName) == nullptr ||
        ToSystemName(to, toLength, secondName) == nullptr) {
        return ENAMETOOLONG;
    }
    if (std::rename(firstName.text, secondName.text) != 0) {
        return errno;
    }
    *replaced = true;
    // Still under the lease: a writer that began to wait before the rename
    // holds the original, and goes on into it once it is closed.
    const int error = WriterWaiting(original, writerWaiting);
    const int closeError = CloseFile(original);
    return error != 0 ? error : closeError;
}

int RemoveName(const uint8_t* name, std::size_t nameLength) {
    if (ToSystemName(name, nameLength, firstName) == nullptr) {
        return ENAMETOOLONG;
    }
    return unlink(firstName.text) == 0 ? 0 : errno;
}

int SyncFolderOf(const uint8_t* name, std::size_t nameLength) {
    std::size_t slash = nameLength;
    while (slash > 0 && name[slash - 1] != '/') {
        --slash;
    }
    // "a/b" is in "a/", "/b" in "/", and "b" in ".".
    const uint8_t here[] = {'.'};
    const uint8_t* folder = slash > 0 ? name : here;
    const std::size_t folderLength = slash > 0 ? slash : 1;
    int fd = OpenFile(folder, folderLength, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return errno;
    }
    // A file system that cannot sync a folder says EINVAL; its renames are
    // as durable as it makes them.
    if (fsync(fd) != 0 && errno != EINVAL) {
        return CloseKeepingError(fd, errno);
    }
    return close(fd) == 0 ? 0 : errno;
}

int RenameWithoutReplace(const uint8_t* from, std::size_t fromLength, const uint8_t* to,
                         std::size_t toLength) {
    if (ToSystemName(from, fromLength, firstName) == nullptr ||
        ToSystemName(to, toLength, secondName) == nullptr) {
        return ENAMETOOLONG;
    }
    return renameat2(AT_FDCWD, firstName.text, AT_FDCWD, secondName.text, RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

int AllocateBlock(std::size_t size, void** block) {
    *block = std::malloc(size);
    return *block == nullptr ? kErrorOutOfMemory : 0;
}

void ReleaseBlock(void* block) {
    std::free(block);
}

}  // namespace puftest
