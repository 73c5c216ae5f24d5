// Process runner for the end-to-end tests (POSIX: fork, exec, poll).
#include "tool_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace puftest::testing {

namespace {

std::vector<std::string> SplitWords(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ' ') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

std::string ToolBinary() {
    const char* binary = std::getenv("PUFTEST_BINARY");
    return binary != nullptr && *binary != '\0' ? binary : PUFTEST_DEFAULT_BINARY;
}

std::vector<std::string> ToolCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command;
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    command = SplitWords(launcher != nullptr ? launcher : PUFTEST_DEFAULT_LAUNCHER);
    command.push_back(ToolBinary());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

ToolResult RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
    return RunCommand(ToolCommand(args), options);
}

ToolResult RunCommand(const std::vector<std::string>& command, const ToolOptions& options) {
    ToolResult result;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        result.err = "pipe failed";
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A pipe end may itself be 0, 1 or 2 when the test started with one
        // closed; only the copies above the standard streams go.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd > 2) {
                close(fd);
            }
        }
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        for (const std::string& entry : options.env) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int inFd = in[1];
    if (options.input.empty() && options.closeInput) {
        close(inFd);
        inFd = -1;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    if (inFd >= 0) {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    const time_t deadline = time(nullptr) + options.timeoutSeconds;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outOpen) {
            fds[n] = {out[0], POLLIN, 0};
            outIndex = n++;
        }
        if (errOpen) {
            fds[n] = {err[0], POLLIN, 0};
            errIndex = n++;
        }
        if (inFd >= 0 && written < options.input.size()) {
            fds[n] = {inFd, POLLOUT, 0};
            inIndex = n++;
        }
        int ready = poll(fds, static_cast<nfds_t>(n), 200);
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            result.err += "[killed: timeout]";
            break;
        }
        if (ready <= 0) {
            continue;
        }
        char chunk[65536];
        auto drain = [&](int index, int fd, std::string& target, bool& open) {
            if (index < 0 || fds[index].revents == 0) {
                return;
            }
            ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) {
                target.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                open = false;
            }
        };
        drain(outIndex, out[0], result.out, outOpen);
        drain(errIndex, err[0], result.err, errOpen);
        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            ssize_t put =
                write(inFd, options.input.data() + written, options.input.size() - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
            }
            if (put < 0 && errno != EAGAIN) {
                written = options.input.size();
            }
            if (written == options.input.size() && options.closeInput) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) {
        close(inFd);
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace puftest::testing
