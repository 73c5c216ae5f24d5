// Live process sessions for the end-to-end tests (POSIX: fork, exec, poll).
#include "tool_session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace puftest::testing {

namespace {

// In the child only: says what failed on standard error and ends it.
[[noreturn]] void SetupFailed(const char* what) {
    // The text is built before write can change errno. The prefix marks a failed set-up as
    // distinct from the tool's own messages.
    std::string text = kSessionSetupFailure + what + ": " + std::strerror(errno) + "\n";
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // exit would run and flush a second time.
    _exit(125);
}

// In the child only. Ignored signals and the signal mask survive exec, and this
// process ignores SIGPIPE; start the tool as a shell would, with every signal
// at its default, so that its own handling of them is what the tests see.
void RestoreDefaultSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        // Refused for SIGKILL, SIGSTOP and the C library's own signals; those
        // need nothing.
        sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Setting the descriptor to -1 makes a second call harmless; the same number may belong to another
// file by then.
void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A pseudo-terminal: ends[0] the master, ends[1] the slave. The slave is
// opened here, before the child starts, so that the master never reads before
// a slave is open (that read would see a hang-up).
bool OpenTerminal(int ends[2]) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    ends[0] = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after it is granted and unlocked. On failure the caller closes
    // whatever ends holds.
    if (ends[0] < 0 || grantpt(ends[0]) != 0 || unlockpt(ends[0]) != 0) {
        return false;
    }
    const char* slave = ptsname(ends[0]);
    ends[1] = slave == nullptr ? -1 : open(slave, O_RDWR | O_NOCTTY);
    return ends[1] >= 0;
}

// Fills a pipe through its writing end until it takes no more, then makes
// the end blocking again, as the tool gets it.
bool FillPipe(int writeEnd) {
    const int flags = fcntl(writeEnd, F_GETFL);
    // Without O_NONBLOCK the write that finds the pipe full would hang instead of failing with
    // EAGAIN.
    if (flags < 0 || fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    // Pages first, then single bytes: a small write needs only its own room.
    const std::string chunk(4096, 'f');
    bool full = true;
    // With room for 65536 bytes, sixteen chunks fit; the single bytes then use up any remainder
    // smaller than a chunk.
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        while (write(writeEnd, chunk.data(), size) > 0) {
        }
        // The loop ended on a failed write, and only EAGAIN means that the pipe is full.
        full = full && errno == EAGAIN;
    }
    return fcntl(writeEnd, F_SETFL, flags) == 0 && full;
}

}  // namespace

ToolSession::ToolSession(const std::vector<std::string>& command, const SessionOptions& options) {
    // This applies to the whole test process: writing to a tool that has already ended then fails
    // with EPIPE, which Send reports, instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    const bool terminal = options.output == SessionOptions::Output::Terminal;
    // Output the session reads: a pipe, or the master of the terminal.
    const bool readOutput = options.output == SessionOptions::Output::Pipe ||
                            options.output == SessionOptions::Output::BrokenPipe || terminal;
    if (pipe(in) != 0 || (readOutput && !terminal && pipe(out) != 0) || pipe(err) != 0) {
        result_.err = kSessionSetupFailure + "pipe";
        finished_ = true;
        return;
    }
    if (terminal && !OpenTerminal(out)) {
        result_.err = kSessionSetupFailure + "pseudo-terminal: " + std::strerror(errno);
        finished_ = true;
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return;
    }
    if (options.output == SessionOptions::Output::BrokenPipe) {
        // The reading end is closed before the fork, so no process holds one and the tool's first
        // write meets a broken pipe.
        close(out[0]);
        out[0] = -1;
    }
    if (options.outputBlocked && options.output == SessionOptions::Output::Pipe) {
        if (!FillPipe(out[1])) {
            result_.err = kSessionSetupFailure + "filling the output pipe";
        }
        // The reading end stays open, since closing it would turn a blocked pipe into a broken
        // one. With out[0] at -1, Pump never drains it.
        unreadOutput_ = out[0];
        out[0] = -1;
    }
    pid_ = fork();
    if (pid_ == 0) {
        RestoreDefaultSignals();
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (readOutput) {
            dup2(out[1], STDOUT_FILENO);
            if (terminal) {
                termios mode;
                if (tcgetattr(STDOUT_FILENO, &mode) != 0) {
                    SetupFailed("tcgetattr");
                }
                // Raw mode turns off output processing, so a line feed arrives as written and not
                // as CR LF.
                cfmakeraw(&mode);
                if (tcsetattr(STDOUT_FILENO, TCSANOW, &mode) != 0) {
                    SetupFailed("tcsetattr");
                }
                // Output is suspended on the terminal, so the tool's writes wait instead of
                // reaching the master.
                if (options.outputBlocked && tcflow(STDOUT_FILENO, TCOOFF) != 0) {
                    SetupFailed("tcflow");
                }
            }
        } else if (options.output == SessionOptions::Output::Closed) {
            close(STDOUT_FILENO);
        } else {
            // Writes to /dev/full fail with ENOSPC, as on a full disk.
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
                SetupFailed("open /dev/full");
            }
            close(full);
        }
        // The child must not keep in[1] in particular: holding the writing end of its own standard
        // input, it would never see end of file. Descriptors 0 to 2 are spared, as they are the
        // ones just set up.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], unreadOutput_}) {
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            SetupFailed("chdir");
        }
        for (const std::string& entry : options.env) {
            // putenv keeps the pointer rather than a copy; the strings in options live on until
            // exec.
            putenv(const_cast<char*>(entry.c_str()));
        }
        // The order matters: once setuid has given up root, changing the groups would be refused.
        // Both ids must be given for any of this to happen.
        if (options.userId >= 0 && options.groupId >= 0) {
            if (setgroups(0, nullptr) != 0) {
                SetupFailed("setgroups");
            }
            if (setgid(static_cast<gid_t>(options.groupId)) != 0) {
                SetupFailed("setgid");
            }
            if (setuid(static_cast<uid_t>(options.userId)) != 0) {
                SetupFailed("setuid");
            }
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        // Last, so that nothing of the set-up above runs under the limit.
        if (options.stackLimit > 0) {
            const auto bytes = static_cast<rlim_t>(options.stackLimit);
            struct rlimit limit;
            if (getrlimit(RLIMIT_STACK, &limit) != 0) {
                SetupFailed("getrlimit");
            }
            // Only the soft limit changes; the hard limit stays as it was read.
            limit.rlim_cur = bytes;
            if (setrlimit(RLIMIT_STACK, &limit) != 0) {
                SetupFailed("setrlimit");
            }
        }
        execvp(argv[0], argv.data());
        // execvp returns only on failure, so this line is reached only if the command could not be
        // started.
        SetupFailed(("exec " + command.front()).c_str());
    }
    // The parent gives up the child's ends. With a writing end of output or error still open here,
    // reads would never report end of file and Finish would run into its timeout.
    close(in[0]);
    close(err[1]);
    if (readOutput) {
        close(out[1]);
    }
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // Checked only after the descriptors have moved into the members, so that the usual helper can
    // close them.
    if (pid_ < 0) {
        result_.err = kSessionSetupFailure + "fork";
        finished_ = true;
        CloseIfOpen(input_);
        CloseIfOpen(output_);
        CloseIfOpen(error_);
        return;
    }
    for (int fd : {output_, error_}) {
        if (fd >= 0) {
            // A read that finds nothing must return to Pump's loop, not stall the test.
            fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
}

ToolSession::~ToolSession() {
    if (!finished_) {
        // A session dropped without Finish still ends its process, and waitpid keeps it from
        // staying behind as a zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CloseIfOpen(input_);
    CloseIfOpen(output_);
    CloseIfOpen(error_);
    CloseIfOpen(unreadOutput_);
}

// One round of collecting output. False means only that both streams are closed; a poll that times
// out still gives true, so callers keep their own deadlines.
bool ToolSession::Pump(int waitMilliseconds) {
    pollfd fds[2];
    nfds_t n = 0;
    // These run parallel to fds, because standard error moves into slot 0 once standard output is
    // closed.
    int* owners[2] = {nullptr, nullptr};
    std::string* targets[2] = {nullptr, nullptr};
    if (output_ >= 0) {
        fds[n] = {output_, POLLIN, 0};
        owners[n] = &output_;
        targets[n++] = &result_.out;
    }
    if (error_ >= 0) {
        fds[n] = {error_, POLLIN, 0};
        owners[n] = &error_;
        targets[n++] = &result_.err;
    }
    if (n == 0) {
        return false;
    }
    if (poll(fds, n, waitMilliseconds) <= 0) {
        return true;
    }
    for (nfds_t i = 0; i < n; ++i) {
        // A hang-up also sets revents, so the read below gets to see the end of the stream.
        if (fds[i].revents == 0) {
            continue;
        }
        char chunk[65536];
        ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
        if (got > 0) {
            targets[i]->append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The end shows as a zero read on a pipe but as an error, EIO, on a terminal master.
            // The member becomes -1, so later rounds skip this stream.
            CloseIfOpen(*owners[i]);
        }
    }
    return true;
}

bool ToolSession::WaitForOutput(const std::string& text, int timeoutSeconds) {
    const time_t deadline = time(nullptr) + timeoutSeconds;
    // The search covers everything collected since the start, so text that came earlier succeeds
    // at once.
    while (result_.out.find(text) == std::string::npos) {
        if (output_ < 0 || time(nullptr) > deadline) {
            return false;
        }
        Pump(100);
    }
    return true;
}

bool ToolSession::ReadOutputThenClose(std::size_t count, int timeoutSeconds) {
    const time_t deadline = time(nullptr) + timeoutSeconds;
    std::size_t got = 0;
    while (got < count && output_ >= 0 && time(nullptr) <= deadline) {
        pollfd fd = {output_, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char chunk[256];
        // Never asks for more than is still wanted: a count of 300 takes at most 256 bytes and
        // then the rest.
        ssize_t n = read(output_, chunk, std::min(sizeof chunk, count - got));
        if (n > 0) {
            result_.out.append(chunk, static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    // With the reading end gone, further writes by the tool to a pipe fail; this happens even if
    // fewer than count bytes came.
    CloseIfOpen(output_);
    return got == count;
}

bool ToolSession::Send(const std::string& bytes) {
    std::size_t written = 0;
    while (input_ >= 0 && written < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        ssize_t put = write(input_, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return written == bytes.size();
}

void ToolSession::CloseInput() {
    CloseIfOpen(input_);
}

bool ToolSession::WaitUntilBlocked(int timeoutSeconds) {
    if (finished_) {
        return false;
    }
    const std::string statPath = "/proc/" + std::to_string(pid_) + "/stat";
    const time_t deadline = time(nullptr) + timeoutSeconds;
    while (time(nullptr) <= deadline) {
        std::ifstream stat(statPath);
        if (!stat) {
            // Where the state cannot be read, a fixed pause of 0.2 seconds stands in for the check
            // and the tool is taken to be blocked.
            usleep(200000);
            return true;
        }
        // The state follows the command name, which stands in parentheses.
        std::string line;
        std::getline(stat, line);
        // The name may itself contain a parenthesis, so the last one counts. In "12 (tool) S 1" it
        // is at index 8 and the state at 10.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) {
            return false;
        }
        char state = line[close + 2];
        // S is any interruptible sleep, so this does not tell waiting for output from waiting for
        // input.
        if (state == 'S') {
            return true;
        }
        // The process has ended and will not block any more.
        if (state == 'Z' || state == 'X') {
            return false;
        }
        usleep(1000);
    }
    return false;
}

bool ToolSession::WaitUntilWaitingForInput(int timeoutSeconds) {
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    const time_t deadline = time(nullptr) + timeoutSeconds;
    while (time(nullptr) <= deadline) {
        std::ifstream stream(path);
        long number = -1;
        std::string firstArgument;
        // The file starts with a system call number while the process is blocked in one, but with
        // the word "running" while it runs. The extraction then fails on an open file, and the
        // loop tries again.
        if (!(stream >> number)) {
            if (!stream.is_open()) {
                usleep(200000);
                return true;
            }
        } else if (number == SYS_ppoll || number == SYS_poll || number == SYS_pselect6 ||
                   (number == SYS_read && (stream >> firstArgument) && firstArgument == "0x0")) {
            // A read counts only on descriptor 0, shown as 0x0; the polling calls count whatever
            // they watch.
            return true;
        }
        usleep(2000);
    }
    return false;
}

void ToolSession::Interrupt() {
    Signal(SIGINT);
}

void ToolSession::Signal(int signal) {
    // Once the process has been waited for, its id may belong to another one.
    if (!finished_) {
        kill(pid_, signal);
    }
}

ToolResult ToolSession::Finish(int timeoutSeconds, bool closeInput) {
    // Covers a repeated call as well as a session whose set-up failed, which has exit code -1 and
    // the reason in err.
    if (finished_) {
        return result_;
    }
    if (closeInput) {
        CloseInput();
    }
    const time_t deadline = time(nullptr) + timeoutSeconds;
    // Output is drained before waiting for the process, as a tool stuck on a full pipe would never
    // exit.
    while (Pump(100)) {
        if (time(nullptr) > deadline) {
            kill(pid_, SIGKILL);
            // The marker in err tells this kill from a SIGKILL sent by a test; both leave signal
            // set and exitCode at -1.
            result_.err += "[killed: timeout]";
            break;
        }
    }
    CloseIfOpen(output_);
    CloseIfOpen(error_);
    int status = 0;
    waitpid(pid_, &status, 0);
    finished_ = true;
    if (WIFEXITED(status)) {
        result_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return result_;
}

}  // namespace puftest::testing
