// Fault injection for the tool's own system calls, loaded with LD_PRELOAD.
// It watches descriptors 0..2, every descriptor opened on the buffer file
// (PUFTEST_FAULT_FILE, compared as given to open) or on a name that begins
// with it (the repair's NAME.neu and NAME.bak), and every folder opened; it
// logs each call on them to PUFTEST_FAULT_LOG, and makes one chosen call fail:
//   PUFTEST_FAULT_KIND   open, read, pread, write, fstat, ftruncate, fsync, close,
//                        poll (a wait for standard input), fcntl (getting or
//                        setting the status flags, taking a lease), and on
//                        those names stat, lstat, rename (also renameat2),
//                        link, unlink, fchmod, fchown, flistxattr, fgetxattr,
//                        fsetxattr, fremovexattr
//   PUFTEST_FAULT_AT     which call of that kind, counted from 1
//   PUFTEST_FAULT_ERRNO  the error number it fails with (default EIO)
//   PUFTEST_FAULT_MODE   fail (default); for writes also zero (nothing stored,
//                        no error) and full (half stored, then every later
//                        write fails with ENOSPC, like a disk that fills up);
//                        for preads also shrink (just before the read, the
//                        file is cut through its descriptor to where the read
//                        begins, as if another program had shortened it; the
//                        read then runs); for any call kill (the process is
//                        killed with SIGKILL before the call is made, as by a
//                        crash)
//   PUFTEST_FAULT_NO_LINKS  an error number: every link on those names fails
//                        with it, as on a file system without hard links
//   PUFTEST_FAULT_TTY=1  fstat on descriptor 1 reports a character device, so
//                        the tool writes every statement at once into a pipe
//   PUFTEST_FAULT_ALSO   a second call that fails, as KIND:AT (with the same
//                        error number)
//   PUFTEST_FAULT_STALL_INPUT_MS  a pause before each wait for or read of
//                        standard input, so that a signal can arrive just before
//   PUFTEST_FAULT_STALL_AFTER, PUFTEST_FAULT_STALL_MS, PUFTEST_FAULT_STALL_MARK
//                        a pause after the first call of that kind (or the
//                        call KIND:NUMBER; or PUFTEST_FAULT_STALL_AT: after
//                        that call of it) returns,
//                        with the file MARK made when the pause begins, so
//                        that a signal can arrive right after that call
//   PUFTEST_FAULT_RENAME_BEFORE_TRUNCATE  a file renamed over the buffer's name
//                        just before the buffer is truncated, as another
//                        program might do between the cut's checks and its cut
//   PUFTEST_FAULT_STALL_SYNC_MS  a pause in each sync of the buffer file before
//                        it is made, as a slow disk takes; signals do not cut
//                        it short, as they do not cut a real sync short
//   PUFTEST_FAULT_WRITER_WAITS  before: at the first sync (the repaired file's),
//                        after: just before the rename that replaces the
//                        buffer, another process opens the buffer's name to
//                        append "NEUE POST\r\n"; the run goes on only once that
//                        open waits on the write lease (its break is pending)
//   PUFTEST_FAULT_RENAME_AFTER_LINK  a file renamed over the buffer's name
//                        right after the repair's backup link is made
//   PUFTEST_FAULT_COARSE_TIMES=1  the times fstat reports keep whole seconds,
//                        as on a file system that stores no finer ones
// Without PUFTEST_FAULT_KIND the library only counts and logs. A log line
// ends with the name an open or a call by name was given ("-" for others).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum Kind {
    kOpen,
    kRead,
    kPread,
    kWrite,
    kFstat,
    kTruncate,
    kSync,
    kClose,
    kPoll,
    kSeek,
    kDup,
    kPwrite,
    kFcntl,
    kStat,
    kLstat,
    kRename,
    kLink,
    kUnlink,
    kFchmod,
    kFchown,
    kListXattr,
    kGetXattr,
    kSetXattr,
    kRemoveXattr,
    kKinds
};

constexpr const char* kKindNames[kKinds] = {
    "open", "read",   "pread",  "write",  "fstat",      "ftruncate", "fsync",     "close",
    "poll", "seek",   "dup",    "pwrite", "fcntl",      "stat",      "lstat",     "rename",
    "link", "unlink", "fchmod", "fchown", "flistxattr", "fgetxattr", "fsetxattr", "fremovexattr"};

enum class Mode { Fail, Zero, Full, Shrink, Kill };

constexpr int kMaxFd = 1024;

struct State {
    bool ready = false;
    const char* file = nullptr;
    int logFd = -1;
    int failKind = -1;
    long failAt = 0;
    int alsoKind = -1;
    long alsoAt = 0;
    int stallKind = -1;
    long stallAt = 1;
    long stallMs = 0;
    int noLinks = 0;
    const char* stallMark = nullptr;
    int failErrno = EIO;
    Mode mode = Mode::Fail;
    bool fakeTty = false;
    long stallInputMs = 0;
    const char* renameBeforeTruncate = nullptr;
    long stallSyncMs = 0;
    const char* writerWaits = nullptr;
    const char* renameAfterLink = nullptr;
    bool coarseTimes = false;
    int leasedFd = -1;
    bool diskFull = false;
    long sequence = 0;
    long counts[kKinds] = {};
    bool watched[kMaxFd] = {};
};

State state;

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using FstatFn = int (*)(int, struct stat*);
using TruncateFn = int (*)(int, off_t);
using FdFn = int (*)(int);
using SeekFn = off_t (*)(int, off_t, int);
using FcntlFn = int (*)(int, int, ...);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using PpollFn = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
using PollFn = int (*)(struct pollfd*, nfds_t, int);

void Init() {
    if (state.ready) {
        return;
    }
    state.ready = true;
    for (int fd = 0; fd <= 2; ++fd) {
        state.watched[fd] = true;
    }
    state.file = std::getenv("PUFTEST_FAULT_FILE");
    if (const char* log = std::getenv("PUFTEST_FAULT_LOG")) {
        state.logFd = Real<OpenFn>("open")(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (const char* kind = std::getenv("PUFTEST_FAULT_KIND")) {
        for (int k = 0; k < kKinds; ++k) {
            if (std::strcmp(kind, kKindNames[k]) == 0) {
                state.failKind = k;
            }
        }
    }
    if (const char* also = std::getenv("PUFTEST_FAULT_ALSO")) {
        const char* colon = std::strchr(also, ':');
        for (int k = 0; colon != nullptr && k < kKinds; ++k) {
            if (std::strncmp(also, kKindNames[k], static_cast<size_t>(colon - also)) == 0 &&
                kKindNames[k][colon - also] == '\0') {
                state.alsoKind = k;
                state.alsoAt = std::strtol(colon + 1, nullptr, 10);
            }
        }
    }
    if (const char* kind = std::getenv("PUFTEST_FAULT_STALL_AFTER")) {
        const char* colon = std::strchr(kind, ':');
        const size_t length =
            colon != nullptr ? static_cast<size_t>(colon - kind) : std::strlen(kind);
        for (int k = 0; k < kKinds; ++k) {
            if (std::strncmp(kind, kKindNames[k], length) == 0 && kKindNames[k][length] == '\0') {
                state.stallKind = k;
            }
        }
        if (colon != nullptr) {
            state.stallAt = std::strtol(colon + 1, nullptr, 10);
        }
    }
    if (const char* number = std::getenv("PUFTEST_FAULT_NO_LINKS")) {
        state.noLinks = static_cast<int>(std::strtol(number, nullptr, 10));
    }
    if (const char* at = std::getenv("PUFTEST_FAULT_STALL_AT")) {
        state.stallAt = std::strtol(at, nullptr, 10);
    }
    if (const char* ms = std::getenv("PUFTEST_FAULT_STALL_MS")) {
        state.stallMs = std::strtol(ms, nullptr, 10);
    }
    state.stallMark = std::getenv("PUFTEST_FAULT_STALL_MARK");
    if (const char* at = std::getenv("PUFTEST_FAULT_AT")) {
        state.failAt = std::strtol(at, nullptr, 10);
    }
    if (const char* number = std::getenv("PUFTEST_FAULT_ERRNO")) {
        state.failErrno = static_cast<int>(std::strtol(number, nullptr, 10));
    }
    if (const char* mode = std::getenv("PUFTEST_FAULT_MODE")) {
        state.mode = std::strcmp(mode, "zero") == 0     ? Mode::Zero
                     : std::strcmp(mode, "full") == 0   ? Mode::Full
                     : std::strcmp(mode, "shrink") == 0 ? Mode::Shrink
                     : std::strcmp(mode, "kill") == 0   ? Mode::Kill
                                                        : Mode::Fail;
    }
    if (const char* stall = std::getenv("PUFTEST_FAULT_STALL_INPUT_MS")) {
        state.stallInputMs = std::strtol(stall, nullptr, 10);
    }
    state.renameBeforeTruncate = std::getenv("PUFTEST_FAULT_RENAME_BEFORE_TRUNCATE");
    if (const char* stall = std::getenv("PUFTEST_FAULT_STALL_SYNC_MS")) {
        state.stallSyncMs = std::strtol(stall, nullptr, 10);
    }
    state.writerWaits = std::getenv("PUFTEST_FAULT_WRITER_WAITS");
    state.renameAfterLink = std::getenv("PUFTEST_FAULT_RENAME_AFTER_LINK");
    const char* coarse = std::getenv("PUFTEST_FAULT_COARSE_TIMES");
    state.coarseTimes = coarse != nullptr && std::strcmp(coarse, "1") == 0;
    const char* tty = std::getenv("PUFTEST_FAULT_TTY");
    state.fakeTty = tty != nullptr && std::strcmp(tty, "1") == 0;
}

bool Watched(int fd) {
    Init();
    return fd >= 0 && fd < kMaxFd && state.watched[fd];
}

void Watch(int fd, bool on) {
    if (fd >= 0 && fd < kMaxFd) {
        state.watched[fd] = on;
    }
}

// The buffer's name, or one that begins with it (NAME.neu, NAME.bak).
bool IsBufferFile(const char* path) {
    Init();
    return state.file != nullptr && path != nullptr &&
           std::strncmp(path, state.file, std::strlen(state.file)) == 0;
}

// Counts the call and says whether it is the one to fail.
struct Call {
    Kind kind;
    long number;
    bool inject;
};

// The chosen call in the kill mode never returns: a crash right before it.
Call Begin(Kind kind) {
    long number = ++state.counts[kind];
    const bool chosen = (kind == state.failKind && number == state.failAt) ||
                        (kind == state.alsoKind && number == state.alsoAt);
    if (chosen && state.mode == Mode::Kill) {
        kill(getpid(), SIGKILL);
    }
    return Call{kind, number, chosen};
}

// After the chosen call of the chosen kind: the mark, then the pause.
void StallAfter(const Call& call) {
    if (call.kind != state.stallKind || call.number != state.stallAt || state.stallMs <= 0) {
        return;
    }
    if (state.stallMark != nullptr) {
        int fd = Real<OpenFn>("open")(state.stallMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            Real<FdFn>("close")(fd);
        }
    }
    // A signal cuts the pause short; the rest of it is slept all the same,
    // so the run goes on only after the pause, as after a slow call.
    struct timespec left = {state.stallMs / 1000, (state.stallMs % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The name of the call being logged, for an open or a call by name.
const char* loggedName = nullptr;

// One line per call: sequence, kind, its number within the kind, descriptor,
// bytes asked for, then "ok RESULT" or "fail ERRNO", then the name or "-".
void Log(const Call& call, int fd, long long size, long long result, int error) {
    if (state.logFd < 0) {
        return;
    }
    static char line[4200];
    int n = std::snprintf(line, sizeof line, "%ld %s %ld %d %lld %s %lld %s\n", ++state.sequence,
                          kKindNames[call.kind], call.number, fd, size, result < 0 ? "fail" : "ok",
                          result < 0 ? static_cast<long long>(error) : result,
                          loggedName != nullptr ? loggedName : "-");
    n = n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1;
    if (n > 0) {
        ssize_t ignored = Real<WriteFn>("write")(state.logFd, line, static_cast<size_t>(n));
        (void)ignored;
    }
}

template <typename R>
R Failed(const Call& call, int fd, long long size, int error) {
    Log(call, fd, size, -1, error);
    errno = error;
    return static_cast<R>(-1);
}

// Runs the real call, logs it and keeps errno as the call left it.
template <typename R, typename F>
R Logged(const Call& call, int fd, long long size, F real) {
    R result = real();
    int error = errno;
    Log(call, fd, size, static_cast<long long>(result), error);
    StallAfter(call);
    errno = error;
    return result;
}

int OpenCommon(const char* path, int flags, mode_t mode, int dirFd, bool at) {
    auto real = [&] {
        return at ? Real<OpenatFn>("openat")(dirFd, path, flags, mode)
                  : Real<OpenFn>("open")(path, flags, mode);
    };
    // The folder the repair syncs is opened with O_DIRECTORY.
    if (!IsBufferFile(path) && (flags & O_DIRECTORY) == 0) {
        return real();
    }
    Call call = Begin(kOpen);
    loggedName = path;
    if (call.inject) {
        const int failed = Failed<int>(call, -1, 0, state.failErrno);
        loggedName = nullptr;
        return failed;
    }
    int fd = Logged<int>(call, -1, 0, real);
    loggedName = nullptr;
    Watch(fd, true);
    return fd;
}

mode_t ModeArgument(int flags, va_list args) {
    const bool withMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return withMode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename F>
int FstatCommon(int fd, struct stat* info, F real) {
    if (!Watched(fd)) {
        return real(fd, info);
    }
    Call call = Begin(kFstat);
    if (call.inject) {
        return Failed<int>(call, fd, 0, state.failErrno);
    }
    int result = Logged<int>(call, fd, 0, [&] { return real(fd, info); });
    if (result == 0 && fd == STDOUT_FILENO && state.fakeTty) {
        info->st_mode = (info->st_mode & ~static_cast<mode_t>(S_IFMT)) | S_IFCHR;
    }
    if (result == 0 && state.coarseTimes) {
        info->st_mtim.tv_nsec = 0;
        info->st_ctim.tv_nsec = 0;
    }
    return result;
}

ssize_t WriteCommon(int fd, const void* data, size_t length) {
    auto real = Real<WriteFn>("write");
    if (!Watched(fd)) {
        return real(fd, data, length);
    }
    Call call = Begin(kWrite);
    const auto size = static_cast<long long>(length);
    if (state.diskFull) {
        return Failed<ssize_t>(call, fd, size, ENOSPC);
    }
    if (!call.inject) {
        return Logged<ssize_t>(call, fd, size, [&] { return real(fd, data, length); });
    }
    switch (state.mode) {
        case Mode::Zero:
            Log(call, fd, size, 0, 0);
            return 0;
        case Mode::Full:
            state.diskFull = true;
            if (length / 2 == 0) {
                return Failed<ssize_t>(call, fd, size, ENOSPC);
            }
            return Logged<ssize_t>(call, fd, size, [&] { return real(fd, data, length / 2); });
        case Mode::Fail:
        case Mode::Kill:    // never here: Begin did not return
        case Mode::Shrink:  // preads only
            break;
    }
    return Failed<ssize_t>(call, fd, size, state.failErrno);
}

int TruncateCommon(int fd, off_t length, TruncateFn real) {
    if (!Watched(fd)) {
        return real(fd, length);
    }
    Call call = Begin(kTruncate);
    if (call.inject) {
        return Failed<int>(call, fd, length, state.failErrno);
    }
    if (state.renameBeforeTruncate != nullptr && state.file != nullptr) {
        // The system's rename: the staged change is no call of the tool's.
        Real<int (*)(const char*, const char*)>("rename")(state.renameBeforeTruncate, state.file);
    }
    return Logged<int>(call, fd, length, [&] { return real(fd, length); });
}

// Sleeps the whole time, however many signals come.
void StallUninterrupted(long milliseconds) {
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Another process opens the buffer to append new mail, as a delivery does;
// returns once that open waits on the tool's write lease. The child lets go
// of every descriptor it inherited first: one of them holds the lease, and
// the lease lasts while any copy of it is open.
void StartWaitingWriter() {
    if (state.leasedFd < 0 || state.file == nullptr) {
        return;
    }
    const int error = errno;
    if (fork() == 0) {
        for (int fd = 3; fd < kMaxFd; ++fd) {
            Real<FdFn>("close")(fd);
        }
        const int fd = Real<OpenFn>("open")(state.file, O_WRONLY | O_APPEND | O_CLOEXEC);
        const char mail[] = "NEUE POST\r\n";
        _exit(fd >= 0 && Real<WriteFn>("write")(fd, mail, sizeof mail - 1) ==
                             static_cast<ssize_t>(sizeof mail - 1)
                  ? 0
                  : 1);
    }
    for (int tries = 0; tries < 10000; ++tries) {
        if (Real<FcntlFn>("fcntl")(state.leasedFd, F_GETLEASE) == F_UNLCK) {
            break;
        }
        usleep(1000);
    }
    errno = error;
}

bool WriterWaitsAt(const char* moment) {
    if (state.writerWaits == nullptr || std::strcmp(state.writerWaits, moment) != 0) {
        return false;
    }
    state.writerWaits = nullptr;  // once
    return true;
}

int SyncCommon(int fd, FdFn real) {
    if (!Watched(fd)) {
        return real(fd);
    }
    if (state.stallSyncMs > 0) {
        const int error = errno;
        StallUninterrupted(state.stallSyncMs);
        errno = error;
    }
    Call call = Begin(kSync);
    if (call.inject) {
        return Failed<int>(call, fd, 0, state.failErrno);
    }
    if (WriterWaitsAt("before")) {
        StartWaitingWriter();
    }
    return Logged<int>(call, fd, 0, [&] { return real(fd); });
}

ssize_t PreadCommon(int fd, void* data, size_t length, off_t offset, PreadFn real) {
    if (!Watched(fd)) {
        return real(fd, data, length, offset);
    }
    Call call = Begin(kPread);
    const auto size = static_cast<long long>(length);
    if (call.inject && state.mode == Mode::Shrink) {
        if (Real<TruncateFn>("ftruncate")(fd, offset) != 0) {
            return Failed<ssize_t>(call, fd, size, errno);
        }
        call.inject = false;
    }
    if (call.inject) {
        return Failed<ssize_t>(call, fd, size, state.failErrno);
    }
    return Logged<ssize_t>(call, fd, size, [&] { return real(fd, data, length, offset); });
}

off_t SeekCommon(int fd, off_t offset, int whence, SeekFn real) {
    if (!Watched(fd)) {
        return real(fd, offset, whence);
    }
    Call call = Begin(kSeek);
    return Logged<off_t>(call, fd, offset, [&] { return real(fd, offset, whence); });
}

// Only counted: the tool is not expected to write anywhere but descriptor 1.
ssize_t PwriteCommon(int fd, long long size, ssize_t (*run)(void*), void* context) {
    if (!Watched(fd)) {
        return run(context);
    }
    Call call = Begin(kPwrite);
    return Logged<ssize_t>(call, fd, size, [&] { return run(context); });
}

// Holds back the first wait for or read of standard input, once.
void StallInput() {
    static bool stalled = false;
    if (!stalled && state.stallInputMs > 0) {
        stalled = true;
        usleep(static_cast<useconds_t>(state.stallInputMs * 1000));
    }
}

template <typename F>
int PollCommon(struct pollfd* fds, nfds_t count, F real) {
    bool watched = false;
    for (nfds_t i = 0; i < count; ++i) {
        watched = watched || Watched(fds[i].fd);
    }
    if (!watched) {
        return real();
    }
    StallInput();
    Call call = Begin(kPoll);
    if (call.inject) {
        return Failed<int>(call, fds[0].fd, 0, state.failErrno);
    }
    return Logged<int>(call, fds[0].fd, 0, real);
}

// A copy of a watched descriptor is watched too.
int Duplicated(int from, int to) {
    if (to >= 0 && Watched(from)) {
        Call call = Begin(kDup);
        Log(call, from, to, to, 0);
        Watch(to, true);
    }
    return to;
}

// Calls by name on the buffer's and the repair's names.
template <typename F>
int ByName(Kind kind, const char* path, F real) {
    if (!IsBufferFile(path)) {
        return real();
    }
    Call call = Begin(kind);
    loggedName = path;
    int result;
    if (call.inject) {
        result = Failed<int>(call, -1, 0, state.failErrno);
    } else if (kind == kLink && state.noLinks != 0) {
        result = Failed<int>(call, -1, 0, state.noLinks);
    } else {
        result = Logged<int>(call, -1, 0, real);
    }
    const int error = errno;
    loggedName = nullptr;
    errno = error;
    return result;
}

// Calls on the extended attributes of a watched descriptor.
template <typename R, typename F>
R OnAttributes(Kind kind, int fd, F real) {
    if (!Watched(fd)) {
        return real();
    }
    Call call = Begin(kind);
    if (call.inject) {
        return Failed<R>(call, fd, 0, state.failErrno);
    }
    return Logged<R>(call, fd, 0, real);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(path, flags, mode, AT_FDCWD, false);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(path, flags, mode, AT_FDCWD, false);
}

// The checked entries that a fortified build calls where open's flags are
// not known at compile time; they never create a file, so take no mode.
int __open_2(const char* path, int flags) {
    return OpenCommon(path, flags, 0, AT_FDCWD, false);
}

int __open64_2(const char* path, int flags) {
    return OpenCommon(path, flags, 0, AT_FDCWD, false);
}

int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(path, flags, mode, dirFd, true);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(path, flags, mode, dirFd, true);
}

ssize_t read(int fd, void* data, size_t length) {
    auto real = Real<ReadFn>("read");
    if (!Watched(fd)) {
        return real(fd, data, length);
    }
    if (fd == STDIN_FILENO) {
        StallInput();
    }
    Call call = Begin(kRead);
    const auto size = static_cast<long long>(length);
    if (call.inject) {
        return Failed<ssize_t>(call, fd, size, state.failErrno);
    }
    return Logged<ssize_t>(call, fd, size, [&] { return real(fd, data, length); });
}

ssize_t pread(int fd, void* data, size_t length, off_t offset) {
    return PreadCommon(fd, data, length, offset, Real<PreadFn>("pread"));
}

ssize_t pread64(int fd, void* data, size_t length, off_t offset) {
    return PreadCommon(fd, data, length, offset, Real<PreadFn>("pread64"));
}

ssize_t write(int fd, const void* data, size_t length) {
    return WriteCommon(fd, data, length);
}

// pwrite and pwrite64 differ only in the name of the call they pass on to.
static ssize_t PwriteNamed(const char* name, int fd, const void* data, size_t length,
                           off_t offset) {
    struct Args {
        const char* name;
        int fd;
        const void* data;
        size_t length;
        off_t offset;
    } args{name, fd, data, length, offset};
    return PwriteCommon(
        fd, static_cast<long long>(length),
        [](void* c) {
            auto* a = static_cast<Args*>(c);
            return Real<PwriteFn>(a->name)(a->fd, a->data, a->length, a->offset);
        },
        &args);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    return PwriteNamed("pwrite", fd, data, length, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t length, off_t offset) {
    return PwriteNamed("pwrite64", fd, data, length, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    struct Args {
        int fd;
        const struct iovec* vector;
        int count;
    } args{fd, vector, count};
    return PwriteCommon(
        fd, count,
        [](void* c) {
            auto* a = static_cast<Args*>(c);
            return Real<WritevFn>("writev")(a->fd, a->vector, a->count);
        },
        &args);
}

int fstat(int fd, struct stat* info) noexcept {
    return FstatCommon(fd, info, Real<FstatFn>("fstat"));
}

int fstat64(int fd, struct stat64* info) noexcept {
    return FstatCommon(fd, reinterpret_cast<struct stat*>(info), Real<FstatFn>("fstat64"));
}

// Before glibc 2.33 fstat was an inline wrapper around these.
int __fxstat(int version, int fd, struct stat* info) noexcept {
    using Fn = int (*)(int, int, struct stat*);
    Fn real = Real<Fn>("__fxstat");
    return FstatCommon(fd, info, [&](int f, struct stat* i) { return real(version, f, i); });
}

int __fxstat64(int version, int fd, struct stat64* info) noexcept {
    using Fn = int (*)(int, int, struct stat64*);
    Fn real = Real<Fn>("__fxstat64");
    return FstatCommon(fd, reinterpret_cast<struct stat*>(info), [&](int f, struct stat* i) {
        return real(version, f, reinterpret_cast<struct stat64*>(i));
    });
}

int ftruncate(int fd, off_t length) noexcept {
    return TruncateCommon(fd, length, Real<TruncateFn>("ftruncate"));
}

int ftruncate64(int fd, off64_t length) noexcept {
    return TruncateCommon(fd, length, Real<TruncateFn>("ftruncate64"));
}

int fsync(int fd) {
    return SyncCommon(fd, Real<FdFn>("fsync"));
}

int fdatasync(int fd) {
    return SyncCommon(fd, Real<FdFn>("fdatasync"));
}

int close(int fd) {
    auto real = Real<FdFn>("close");
    if (!Watched(fd)) {
        return real(fd);
    }
    Call call = Begin(kClose);
    if (fd > STDERR_FILENO) {
        Watch(fd, false);
    }
    if (call.inject) {
        // The descriptor is released all the same, as Linux does on EIO.
        real(fd);
        return Failed<int>(call, fd, 0, state.failErrno);
    }
    return Logged<int>(call, fd, 0, [&] { return real(fd); });
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
    return SeekCommon(fd, offset, whence, Real<SeekFn>("lseek"));
}

off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
    return SeekCommon(fd, offset, whence, Real<SeekFn>("lseek64"));
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    return PollCommon(fds, count,
                      [&] { return Real<PpollFn>("ppoll")(fds, count, timeout, mask); });
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    return PollCommon(fds, count, [&] { return Real<PollFn>("poll")(fds, count, timeout); });
}

int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    const bool flagsOrLease =
        command == F_GETFL || command == F_SETFL || command == F_SETLEASE || command == F_GETLEASE;
    if (flagsOrLease && Watched(fd)) {
        Call call = Begin(kFcntl);
        if (call.inject) {
            return Failed<int>(call, fd, command, state.failErrno);
        }
        const int result = Logged<int>(
            call, fd, command, [&] { return Real<FcntlFn>("fcntl")(fd, command, argument); });
        if (command == F_SETLEASE && result == 0) {
            state.leasedFd = reinterpret_cast<intptr_t>(argument) == F_WRLCK ? fd : -1;
        }
        return result;
    }
    int result = Real<FcntlFn>("fcntl")(fd, command, argument);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) {
        int error = errno;
        Duplicated(fd, result);
        errno = error;
    }
    return result;
}

int dup(int fd) noexcept {
    int result = Real<FdFn>("dup")(fd);
    int error = errno;
    Duplicated(fd, result);
    errno = error;
    return result;
}

int dup2(int fd, int to) noexcept {
    int result = Real<Dup2Fn>("dup2")(fd, to);
    int error = errno;
    Duplicated(fd, result);
    errno = error;
    return result;
}

int dup3(int fd, int to, int flags) noexcept {
    int result = Real<Dup3Fn>("dup3")(fd, to, flags);
    int error = errno;
    Duplicated(fd, result);
    errno = error;
    return result;
}

int stat(const char* path, struct stat* info) noexcept {
    return ByName(kStat, path,
                  [&] { return Real<int (*)(const char*, struct stat*)>("stat")(path, info); });
}

int stat64(const char* path, struct stat64* info) noexcept {
    return ByName(kStat, path,
                  [&] { return Real<int (*)(const char*, struct stat64*)>("stat64")(path, info); });
}

int lstat(const char* path, struct stat* info) noexcept {
    return ByName(kLstat, path,
                  [&] { return Real<int (*)(const char*, struct stat*)>("lstat")(path, info); });
}

int lstat64(const char* path, struct stat64* info) noexcept {
    return ByName(kLstat, path, [&] {
        return Real<int (*)(const char*, struct stat64*)>("lstat64")(path, info);
    });
}

int rename(const char* from, const char* to) noexcept {
    if (IsBufferFile(to) && std::strcmp(to, state.file) == 0 && WriterWaitsAt("after")) {
        StartWaitingWriter();
    }
    return ByName(kRename, to,
                  [&] { return Real<int (*)(const char*, const char*)>("rename")(from, to); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
    const int result = ByName(kLink, to, [&] {
        return Real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from,
                                                                                toDir, to, flags);
    });
    if (result == 0 && state.renameAfterLink != nullptr && state.file != nullptr) {
        // The system's rename: the staged change is no call of the tool's.
        const int error = errno;
        Real<int (*)(const char*, const char*)>("rename")(state.renameAfterLink, state.file);
        errno = error;
    }
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
    return ByName(kRename, to, [&] {
        return Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
            fromDir, from, toDir, to, flags);
    });
}

ssize_t flistxattr(int fd, char* names, size_t size) noexcept {
    return OnAttributes<ssize_t>(kListXattr, fd, [&] {
        return Real<ssize_t (*)(int, char*, size_t)>("flistxattr")(fd, names, size);
    });
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept {
    return OnAttributes<ssize_t>(kGetXattr, fd, [&] {
        return Real<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr")(fd, name, value,
                                                                               size);
    });
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    return OnAttributes<int>(kSetXattr, fd, [&] {
        return Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(
            fd, name, value, size, flags);
    });
}

int fremovexattr(int fd, const char* name) noexcept {
    return OnAttributes<int>(kRemoveXattr, fd, [&] {
        return Real<int (*)(int, const char*)>("fremovexattr")(fd, name);
    });
}

int link(const char* from, const char* to) noexcept {
    return ByName(kLink, to,
                  [&] { return Real<int (*)(const char*, const char*)>("link")(from, to); });
}

int unlink(const char* path) noexcept {
    return ByName(kUnlink, path, [&] { return Real<int (*)(const char*)>("unlink")(path); });
}

int fchmod(int fd, mode_t mode) noexcept {
    auto real = [&] { return Real<int (*)(int, mode_t)>("fchmod")(fd, mode); };
    if (!Watched(fd)) {
        return real();
    }
    Call call = Begin(kFchmod);
    if (call.inject) {
        return Failed<int>(call, fd, mode, state.failErrno);
    }
    return Logged<int>(call, fd, mode, real);
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
    auto real = [&] { return Real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group); };
    if (!Watched(fd)) {
        return real();
    }
    Call call = Begin(kFchown);
    if (call.inject) {
        return Failed<int>(call, fd, owner, state.failErrno);
    }
    return Logged<int>(call, fd, owner, real);
}

}  // extern "C"
