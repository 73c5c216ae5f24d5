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
    // The user's locale, as every program takes it, only to learn whether its
    // codeset is UTF-8: then names arrive in UTF-8 and a terminal expects it.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
        nameEncoding = NameEncoding::Utf8;
        if (isatty(STDOUT_FILENO) == 1) {
            consoleForm = ConsoleForm::Utf8;
        }
        if (isatty(STDERR_FILENO) == 1) {
            errorForm = ConsoleForm::Utf8;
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
    // Non-blocking, so a FIFO without a writer does not hold the open; the
    // type is known before the first read.
    int fd = OpenFile(name, nameLength, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return CloseKeepingError(fd, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return CloseKeepingError(fd, kErrorNotAFile);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return CloseKeepingError(fd, errno);
    }
    file->value = fd;
    return 0;
}

int OpenForChange(const uint8_t* name, std::size_t nameLength, FileHandle* file,
                  ChangeRefusal* refusal) {
    *refusal = ChangeRefusal::None;
    int fd = OpenFile(name, nameLength, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return CloseKeepingError(fd, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        *refusal = ChangeRefusal::NotAFile;
        return CloseKeepingError(fd, 0);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return CloseKeepingError(fd, errno);
    }
    // A write lease is granted only while no other descriptor of the file is
    // open, and until it is given up every other open waits. Where the file
    // system or the owner allows none, the change goes on unguarded.
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        const int error = errno;
        if (error == EAGAIN) {
            *refusal = ChangeRefusal::InUse;
            return CloseKeepingError(fd, 0);
        }
        if (error != EINVAL && error != EACCES && error != ENOLCK) {
            return CloseKeepingError(fd, error);
        }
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
    return close(static_cast<int>(file.value)) == 0 ? 0 : errno;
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
                    const uint8_t* to, std::size_t toLength, bool* replaced) {
    *replaced = false;
    if (ToSystemName(from, fromLength, firstName) == nullptr ||
        ToSystemName(to, toLength, secondName) == nullptr) {
        return ENAMETOOLONG;
    }
    if (std::rename(firstName.text, secondName.text) != 0) {
        return errno;
    }
    *replaced = true;
    return close(static_cast<int>(original.value)) == 0 ? 0 : errno;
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
