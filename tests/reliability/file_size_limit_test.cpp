// A file-size limit on redirected output (ulimit -f): a write past it fails
// with EFBIG, which ends the run with that error number like any failed
// write, never with death by SIGXFSZ. The tool is started as a shell would
// start it, with the limit set and every signal at its default.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "buffers.h"
#include "reliability_support.h"
#include "tool_runner.h"

namespace puftest::testing {
namespace {

const char* const kBufferName = "puffer.puf";

struct LimitedRun {
    int exitCode = -1;
    int signal = 0;
    std::string out;
};

// Runs the tool in `dir` with standard output on a fresh file and the given
// limit in bytes; standard input holds `input`.
LimitedRun RunWithFileLimit(const ScratchDir& dir, rlim_t limit, const std::string& input) {
    const std::string outPath = dir.path() + "/out.txt";
    const std::vector<std::string> command = ToolCommand({kBufferName});
    int in[2];
    if (pipe(in) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(in[0], STDIN_FILENO) < 0 ||
            chdir(dir.path().c_str()) != 0) {
            _exit(120);
        }
        close(out);
        close(in[0]);
        close(in[1]);
        for (int s : {SIGXFSZ, SIGPIPE, SIGINT}) {
            signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit fileSize = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            _exit(121);
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(122);
    }
    close(in[0]);
    const ssize_t written = write(in[1], input.data(), input.size());
    EXPECT_EQ(written, static_cast<ssize_t>(input.size()));
    close(in[1]);
    LimitedRun run;
    int status = 0;
    for (int waited = 0; waited < 3000; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            run.out = ReadFileBytes(outPath);
            return run;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the tool did not end";
    return run;
}

TEST(FileSizeLimit, OutputPastTheLimitEndsWithItsErrorNumber) {
    LaidBuffer buffer{Format::ZConnect, {}};
    for (int i = 1; i <= 3; ++i) {
        buffer.messages.push_back(ZcLaid(i, "Nachricht " + std::to_string(i) + "\r\n"));
    }
    const std::string whole = buffer.Bytes();
    const std::string torn = whole.substr(0, whole.size() - 6);
    const Prediction p = Predict(buffer, torn.size());
    ASSERT_EQ(p.outcome, Outcome::Incomplete);
    const std::string removed = ExpectedTranscript(buffer, p, true);
    const std::string upToCut = removed.substr(
        0, removed.find("Nachricht entfernen.. ") + sizeof "Nachricht entfernen.. " - 1);

    {
        SCOPED_TRACE("sound buffer, limit 0");
        ScratchDir dir;
        const std::string path = dir.Write(kBufferName, whole);
        LimitedRun r = RunWithFileLimit(dir, 0, "");
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, EFBIG);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFileBytes(path), whole);
    }
    {
        // Room for the text up to the cut: the cut is made, the report of it
        // is what fails.
        SCOPED_TRACE("torn buffer answered j, limit at the cut");
        ScratchDir dir;
        const std::string path = dir.Write(kBufferName, torn);
        LimitedRun r = RunWithFileLimit(dir, upToCut.size(), "j\r\n");
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, EFBIG);
        EXPECT_EQ(r.out, upToCut);
        EXPECT_EQ(ReadFileBytes(path), whole.substr(0, static_cast<std::size_t>(p.lastStart)));
    }
}

}  // namespace
}  // namespace puftest::testing
