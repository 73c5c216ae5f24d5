// Runs the tool under test as a live process that a test talks to step by
// step: wait for a text on standard output, act on the world (e.g. change the
// buffer file), then answer. Also starts the tool with standard output on a
// given file or closed, or as another user. The tool always starts as from a
// shell: every signal at its default, none blocked.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace puftest::testing {

struct SessionOptions {
    // BrokenPipe: a pipe whose reading end is closed before the tool starts.
    // Terminal: the slave of a pseudo-terminal in raw mode, so that the bytes
    // the tool writes arrive as they are (no CR added before LF); the session
    // reads them from the master.
    enum class Output { Pipe, DevFull, Closed, BrokenPipe, Terminal };
    Output output = Output::Pipe;
    // Output that nobody takes, so that the tool's writes wait: a Pipe is
    // filled before the tool starts and never read, as by a reader that has
    // stopped; a Terminal has its output suspended, as by Ctrl-S.
    bool outputBlocked = false;
    // When above 0, the stack limit in bytes (ulimit -s) the tool starts with.
    long stackLimit = 0;
    // When both are 0 or more, the child drops every group and switches to this
    // group and user before it starts the tool.
    int userId = -1;
    int groupId = -1;
    std::string workingDirectory;  // empty: the test's own
    std::vector<std::string> env;  // extra NAME=value entries
};

// Standard error of a child that could not start the tool begins with this,
// followed by what failed; such a result says nothing about the tool.
inline const std::string kSessionSetupFailure = "[session setup failed] ";

class ToolSession {
  public:
    // `command` is the full command line, e.g. ToolCommand(args).
    explicit ToolSession(const std::vector<std::string>& command,
                         const SessionOptions& options = {});
    ~ToolSession();
    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    // Reads standard output until what came so far contains `text`; false when
    // the output ends or the time runs out first.
    bool WaitForOutput(const std::string& text, int timeoutSeconds);
    // Reads `count` bytes of standard output and no more, then closes the
    // reading end, as a reader like `head -c` does; false when the output
    // ends or the time runs out first.
    bool ReadOutputThenClose(std::size_t count, int timeoutSeconds);
    // Writes all of `bytes` to standard input; false when that fails.
    bool Send(const std::string& bytes);
    void CloseInput();
    // Waits until the process sleeps in the kernel (e.g. in a read of standard
    // input), as /proc tells; where there is no /proc, waits a fixed moment.
    // False when the process ended or the time ran out.
    bool WaitUntilBlocked(int timeoutSeconds);
    // Waits until the process sits in a wait for or a read of standard input,
    // so that a signal sent next finds it waiting; where /proc cannot tell,
    // waits a fixed moment. False when the time ran out.
    bool WaitUntilWaitingForInput(int timeoutSeconds);
    // Sends the signal a user's Ctrl-C sends (SIGINT).
    void Interrupt();
    // Sends the tool another signal (SIGTERM, SIGHUP, ...).
    void Signal(int signal);
    // Closes standard input (unless told not to: an end of input that comes
    // together with a signal may be seen first), reads both outputs to their
    // end and waits for the process; the process is killed past the timeout.
    ToolResult Finish(int timeoutSeconds, bool closeInput = true);

    const std::string& out() const { return result_.out; }

  private:
    // One poll round over the open outputs; false when nothing is open.
    bool Pump(int waitMilliseconds);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    int unreadOutput_ = -1;  // the reading end of a blocked pipe, held open unread
    bool finished_ = false;
    ToolResult result_;
};

}  // namespace puftest::testing
