// Process runner for the end-to-end tests.
#include "tool_runner.h"

#include "buffers.h"
#include "tool_session.h"

#include <cstdlib>

namespace puftest::testing {

namespace {

std::vector<std::string> SplitWords(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text; *p != '\0'; ++p) {
        // Runs of spaces yield no empty words. There is no quoting, so a word cannot contain a
        // space.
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
    // An empty variable counts as unset.
    return binary != nullptr && *binary != '\0' ? binary : PUFTEST_DEFAULT_BINARY;
}

std::vector<std::string> ToolCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command;
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    // Here, unlike for the binary, an empty variable is honoured: it splits into no words, so the
    // tool starts directly even if the build chose a launcher.
    command = SplitWords(launcher != nullptr ? launcher : PUFTEST_DEFAULT_LAUNCHER);
    command.push_back(ToolBinary());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

ToolResult RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
    return RunCommand(ToolCommand(args), options);
}

ToolResult RunCommand(const std::vector<std::string>& command, const ToolOptions& options) {
    ToolSession session(command,
                        {.workingDirectory = options.workingDirectory, .env = options.env});
    if (!options.input.empty()) {
        // The result is ignored: a tool may exit before reading all its input, and its exit code
        // and output are still wanted.
        session.Send(options.input);
    }
    return session.Finish(options.timeoutSeconds, options.closeInput);
}

BufferRun RunOnBuffer(const std::string& bytes, const std::string& input, const std::string& name) {
    ScratchDir dir;
    std::string path = dir.Write(name, bytes);
    BufferRun run;
    run.result = RunTool({path}, {.input = input, .timeoutSeconds = 120});
    // The file must be read here, because the directory is deleted when dir goes out of scope.
    run.fileAfter = ReadFileBytes(path);
    return run;
}

}  // namespace puftest::testing
