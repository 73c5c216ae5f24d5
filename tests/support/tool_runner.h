// Runs the tool under test as a separate process with given arguments and
// standard input, and collects its exit code, standard output and standard
// error byte for byte.
#pragma once

#include <string>
#include <vector>

namespace puftest::testing {

struct ToolResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;
};

struct ToolOptions {
    std::string input;             // written to standard input, then closed
    bool closeInput = true;        // false: standard input stays open until the end
    std::vector<std::string> env;  // extra NAME=value entries
    std::string workingDirectory;  // empty: the test's own
    int timeoutSeconds = 60;       // the process is killed past this
};

// The binary from PUFTEST_BINARY, started through PUFTEST_LAUNCHER (words
// separated by spaces, e.g. "wine"); without them, the ones the build chose.
std::string ToolBinary();
std::vector<std::string> ToolCommand(const std::vector<std::string>& args);

ToolResult RunTool(const std::vector<std::string>& args, const ToolOptions& options = {});
ToolResult RunCommand(const std::vector<std::string>& command, const ToolOptions& options = {});

struct BufferRun {
    ToolResult result;
    std::string fileAfter;
};

// Writes the buffer into a fresh scratch directory, runs the tool on it with
// the given standard input and reads the file back.
BufferRun RunOnBuffer(const std::string& bytes, const std::string& input = "",
                      const std::string& name = "test.puf");

}  // namespace puftest::testing
