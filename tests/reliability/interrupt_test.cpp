// Ctrl-C while the tool waits for the answer and in the middle of a long
// walk: exit code 255, all text written so far on standard output, nothing
// on standard error, the buffer untouched. Standard output is a pipe, so the
// tool collects its text in blocks and must write out what is pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/resource.h>
#include <unistd.h>

#include "buffers.h"
#include "reliability_support.h"
#include "tool_session.h"

namespace puftest::testing {
namespace {

const char* const kBufferName = "puffer.puf";

// Ctrl-C while the question waits, and a termination signal, which ends the
// run by that signal.
TEST(Interrupt, WhileTheQuestionWaits) {
    struct Case {
        Format format;
        int signal;
    };
    const Case cases[] = {{Format::ZConnect, SIGINT},
                          {Format::Zerberus, SIGINT},
                          {Format::ZConnect, SIGTERM},
                          {Format::Zerberus, SIGHUP}};
    for (const auto& [format, signal] : cases) {
        SCOPED_TRACE(std::string(format == Format::ZConnect ? "ZCONNECT " : "Zerberus ") +
                     strsignal(signal));
        LaidBuffer buffer{format, {}};
        for (int i = 1; i <= 14; ++i) {
            const std::string body = "Nachricht " + std::to_string(i) + "\r\n";
            buffer.messages.push_back(format == Format::ZConnect ? ZcLaid(i, body)
                                                                 : ZbLaid(i, body));
        }
        const std::string whole = buffer.Bytes();
        const std::string torn = whole.substr(0, whole.size() - 5);
        const Prediction p = Predict(buffer, torn.size());
        ASSERT_EQ(p.outcome, Outcome::Incomplete);
        std::string upToQuestion = ExpectedTranscript(buffer, p, false);
        upToQuestion.resize(upToQuestion.size() - kSoundEnd.size());

        ScratchDir dir;
        const std::string path = dir.Write(kBufferName, torn);
        ToolSession tool(ToolCommand({kBufferName}), {.workingDirectory = dir.path()});
        ASSERT_TRUE(tool.WaitForOutput("(j/n)? ", 20)) << tool.out();
        ASSERT_TRUE(tool.WaitUntilWaitingForInput(20));
        tool.Signal(signal);
        // Standard input stays open: only the interrupt may end the run.
        ToolResult r = tool.Finish(10, false);
        EXPECT_EQ(r.signal, signal == SIGINT ? 0 : signal);
        EXPECT_EQ(r.exitCode, signal == SIGINT ? 255 : -1);
        EXPECT_EQ(r.out, upToQuestion);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), torn);
    }
}

// Ctrl-C in the moment between the question and the wait for the answer:
// the library holds the wait back a little, so the signal comes first. It
// must not be lost while the tool then waits for input that never comes.
TEST(Interrupt, JustBeforeTheAnswerIsRead) {
    const char* library = std::getenv("PUFTEST_FAULT_LIBRARY");
    if (library == nullptr ||
        (std::getenv("PUFTEST_LAUNCHER") != nullptr && *std::getenv("PUFTEST_LAUNCHER") != 0)) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    LaidBuffer buffer{Format::ZConnect, {ZcLaid(1, "eins\r\n"), ZcLaid(2, "zwei\r\n")}};
    const std::string torn = buffer.Bytes().substr(0, buffer.Bytes().size() - 4);
    ScratchDir dir;
    const std::string path = dir.Write(kBufferName, torn);
    ToolSession tool(
        ToolCommand({kBufferName}),
        {.workingDirectory = dir.path(),
         .env = {"LD_PRELOAD=" + std::string(library), "PUFTEST_FAULT_STALL_INPUT_MS=400",
                 "ASAN_OPTIONS=verify_asan_link_order=0"}});
    ASSERT_TRUE(tool.WaitForOutput("(j/n)? ", 20)) << tool.out();
    usleep(100000);
    tool.Interrupt();
    ToolResult r = tool.Finish(5, false);
    EXPECT_EQ(r.exitCode, 255) << "the interrupt was lost; the tool waited for input";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(path), torn);
}

// Ctrl-C while a console write waits for output that nobody takes: a pipe
// whose reader has stopped reading, a terminal stopped with Ctrl-S. The run
// ends at once with exit code 255; the text the output could not take is
// dropped. Also when the Ctrl-C comes first, here one second into format
// detection in a file of zeros: the pending first empty line cannot go out
// then, and the run must not wait for it.
TEST(Interrupt, WhileOutputWaits) {
    struct Case {
        const char* what;
        SessionOptions::Output output;
        bool zeros;  // detection in 4 GiB of zeros (a sparse file), else a sound buffer
    };
    const Case cases[] = {
        {"pipe nobody reads", SessionOptions::Output::Pipe, false},
        {"terminal stopped with Ctrl-S", SessionOptions::Output::Terminal, false},
        {"pipe nobody reads, Ctrl-C before the write", SessionOptions::Output::Pipe, true},
    };
    const std::string sound = Samples(Format::ZConnect, 1, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.Write(kBufferName, c.zeros ? "" : sound);
        std::error_code error;
        std::filesystem::resize_file(path, c.zeros ? std::uintmax_t{4} << 30 : sound.size(), error);
        if (error) {
            GTEST_SKIP() << "no sparse file of 4 GiB in " << dir.path();
        }
        ToolSession tool(
            ToolCommand({kBufferName}),
            {.output = c.output, .outputBlocked = true, .workingDirectory = dir.path()});
        if (c.zeros) {
            sleep(1);
        } else {
            // Into the pipe the whole report waits for the end; on the
            // terminal already the first empty line.
            ASSERT_TRUE(tool.WaitUntilBlocked(20));
        }
        const auto interrupted = std::chrono::steady_clock::now();
        tool.Interrupt();
        ToolResult r = tool.Finish(10, false);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_LT(seconds, 1.0) << "the write went on waiting after Ctrl-C";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        if (!c.zeros) {
            EXPECT_EQ(ReadFileBytes(path), sound);
        }
        std::printf("[interrupt] %s: exit %d %.3f s after Ctrl-C\n", c.what, r.exitCode, seconds);
    }
}

// Ctrl-C or a termination signal once the cut has been made, here while its
// sync takes half a second: the cut's steps finish and the success is
// reported; the signal is ignored.
TEST(Interrupt, AfterTheCutTheRunFinishes) {
    const char* library = std::getenv("PUFTEST_FAULT_LIBRARY");
    if (library == nullptr ||
        (std::getenv("PUFTEST_LAUNCHER") != nullptr && *std::getenv("PUFTEST_LAUNCHER") != 0)) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    LaidBuffer buffer{Format::ZConnect, {ZcLaid(1, "eins\r\n"), ZcLaid(2, "zwei\r\n")}};
    const std::string whole = buffer.Bytes();
    const std::string torn = whole.substr(0, whole.size() - 4);
    const Prediction p = Predict(buffer, torn.size());
    ASSERT_EQ(p.outcome, Outcome::Incomplete);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDir dir;
        const std::string path = dir.Write(kBufferName, torn);
        const std::string log = dir.path() + "/calls.log";
        ToolSession tool(
            ToolCommand({kBufferName}),
            {.workingDirectory = dir.path(),
             .env = {"LD_PRELOAD=" + std::string(library),
                     "PUFTEST_FAULT_FILE=" + std::string(kBufferName), "PUFTEST_FAULT_LOG=" + log,
                     "PUFTEST_FAULT_STALL_SYNC_MS=500", "ASAN_OPTIONS=verify_asan_link_order=0"}});
        ASSERT_TRUE(tool.WaitForOutput("(j/n)? ", 20)) << tool.out();
        ASSERT_TRUE(tool.Send("j\r\n"));
        // The library logs a call when it has returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ReadFileBytes(log).find(" ftruncate ") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            usleep(1000);
        }
        ASSERT_NE(ReadFileBytes(log).find(" ftruncate "), std::string::npos) << "no cut was made";
        tool.Signal(signal);
        ToolResult r = tool.Finish(10, false);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, ExpectedTranscript(buffer, p, true));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), torn.substr(0, static_cast<std::size_t>(p.lastStart)));
        EXPECT_NE(ReadFileBytes(log).find(" fsync "), std::string::npos);
    }
}

// Ctrl-C or a termination signal during a repair, staged by the library: a
// pause right after one of the repair's calls, and the signal in that pause.
// Before the rename the run removes what it made and ends, after Ctrl-C with
// exit code 255, after another signal by that signal; after the rename the
// run finishes and reports the repair.
TEST(Interrupt, RepairBeforeAndAfterTheRename) {
    const char* library = std::getenv("PUFTEST_FAULT_LIBRARY");
    if (library == nullptr ||
        (std::getenv("PUFTEST_LAUNCHER") != nullptr && *std::getenv("PUFTEST_LAUNCHER") != 0)) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    // The fourth message is larger than the repair's output piece, so that
    // a copied backup takes several writes.
    const LaidMessage large = ZcLaid(4, std::string(600000, 'b') + "\r\n");
    const std::string sound = Samples(Format::ZConnect, 1, 3) + large.bytes;
    const std::string damaged = Sample(Format::ZConnect, 1) +
                                Declared(Format::ZConnect, 2, "450", "Hallo Welt\r\n") +
                                Sample(Format::ZConnect, 3) + large.bytes;
    // A SIGQUIT's core would land in the buffer's folder.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct Case {
        const char* after;  // the call after which the signal comes
        int signal;
        bool repaired;
        bool copied = false;  // no hard links: the backup is a copy
    };
    // The folder's sync after the backup's link is the last call before the
    // rename; "copy" is the first write of a copied backup.
    const Case cases[] = {
        {"link", SIGINT, false},   {"rename", SIGINT, true},  {"link", SIGTERM, false},
        {"rename", SIGTERM, true}, {"link", SIGHUP, false},   {"rename", SIGHUP, true},
        {"link", SIGQUIT, false},  {"rename", SIGQUIT, true}, {"copy", SIGTERM, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " after " + c.after);
        ScratchDir dir;
        ScratchDir markDir;
        const std::string mark = markDir.path() + "/paused";
        const std::string path = dir.Write(kBufferName, damaged);
        std::vector<std::string> env = {"LD_PRELOAD=" + std::string(library),
                                        "PUFTEST_FAULT_FILE=" + std::string(kBufferName),
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
        if (c.copied) {
            env.push_back("PUFTEST_FAULT_NO_LINKS=" + std::to_string(EXDEV));
        }
        std::string after = c.after;
        if (after == "copy") {
            // Which write that is, a run left alone tells.
            const std::string log = markDir.path() + "/calls.log";
            std::vector<std::string> counting = env;
            counting.push_back("PUFTEST_FAULT_LOG=" + log);
            RunTool({"--repair", "--yes", kBufferName},
                    {.env = counting, .workingDirectory = dir.path()});
            int copyFd = -1;
            for (const Call& call : ReadCalls(log)) {
                if (call.kind == "open" && call.name == "puffer.puf.neu1") {
                    copyFd = static_cast<int>(call.value);
                } else if (call.kind == "write" && call.fd == copyFd && after == "copy") {
                    after = "write:" + std::to_string(call.number);
                }
            }
            ASSERT_NE(after, "copy") << "no copy was written";
            dir.Write(kBufferName, damaged);
            std::filesystem::remove(dir.path() + "/puffer.puf.bak");
        }
        env.insert(env.end(), {"PUFTEST_FAULT_STALL_AFTER=" + after, "PUFTEST_FAULT_STALL_MS=800",
                               "PUFTEST_FAULT_STALL_MARK=" + mark});
        ToolSession tool(ToolCommand({"--repair", "--yes", kBufferName}),
                         {.workingDirectory = dir.path(), .env = env});
        bool paused = false;
        for (int i = 0; i < 400 && !paused; ++i) {
            paused = std::filesystem::exists(mark);
            if (!paused) {
                usleep(25000);
            }
        }
        ASSERT_TRUE(paused) << "the run never got to the call";
        tool.Signal(c.signal);
        ToolResult r = tool.Finish(20, false);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        if (c.repaired) {
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_TRUE(
                r.out.ends_with("Puffer reparieren.. \r\n\r\nPuffer ist jetzt wieder lesbar.\r\n"))
                << r.out;
            EXPECT_EQ(ReadFileBytes(path), sound);
            EXPECT_EQ(ReadFileBytes(path + ".bak"), damaged);
            EXPECT_EQ(names, (std::vector<std::string>{kBufferName, "puffer.puf.bak"}));
        } else {
            if (c.signal == SIGINT) {
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.exitCode, 255) << r.out;
            } else {
                EXPECT_EQ(r.signal, c.signal) << "exit code " << r.exitCode;
            }
            EXPECT_TRUE(r.out.ends_with("Puffer reparieren.. ")) << r.out;
            EXPECT_EQ(ReadFileBytes(path), damaged);
            EXPECT_EQ(names, std::vector<std::string>{kBufferName});
        }
    }
}

// Ctrl-C one second into reading a file of zeros: in format detection (a
// Zerberus buffer read as text up to its first empty line, which never comes),
// and in the walk, in a header line that runs on across the zeros. Both files
// are sparse and cost no disk.
TEST(Interrupt, OneSecondIntoZeros) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::string head;  // the bytes before the zeros
        int64_t size;
    };
    // A whole first message, so that detection stops at its empty line; the
    // second header's first line then runs on across the zeros.
    const LaidMessage first = ZcLaid(1, "");
    // Read from the page cache, or as holes on an idle machine, a gigabyte
    // passes in well under a second, so both runs are given 16.
    const Case cases[] = {
        {"detection in 16 GiB of zeros", "", int64_t{16} << 30},
        {"header line across 16 GiB of zeros", first.bytes + "EMP: ", int64_t{16} << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.Write(kBufferName, c.head);
        std::error_code error;
        fs::resize_file(path, static_cast<std::uintmax_t>(c.size), error);
        if (error) {
            GTEST_SKIP() << "no sparse file of " << c.size << " bytes in " << dir.path();
        }
        ToolSession tool(ToolCommand({kBufferName}), {.workingDirectory = dir.path()});
        // Into a pipe nothing shows before the end; the run is a second old.
        sleep(1);
        const auto interrupted = std::chrono::steady_clock::now();
        tool.Interrupt();
        ToolResult r = tool.Finish(20, false);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 255) << r.out;
        EXPECT_LT(seconds, 1.0) << "the run went on after Ctrl-C";
        EXPECT_EQ(r.out.find("Fehlerhafter"), std::string::npos) << "the read ended first";
        EXPECT_EQ(r.err, "");
        std::printf("[interrupt] %s: exit %d %.3f s after Ctrl-C\n", c.name, r.exitCode, seconds);
    }
}

// The counter updates of an interrupted walk: the prelude, then complete
// updates of 10, 20, 30, ... without a gap, and nothing after the last one.
// Returns the last count, or -1 when the text has another shape.
int64_t LastCountOfStoppedWalk(const std::string& out, std::string& why) {
    const std::string prelude = Prelude(Format::Zerberus);
    if (out.compare(0, prelude.size(), prelude) != 0) {
        why = "no prelude";
        return -1;
    }
    std::size_t at = prelude.size();
    int64_t expected = 10;
    int64_t last = 0;
    while (at < out.size()) {
        std::size_t backspaces = 0;
        while (at < out.size() && out[at] == '\b') {
            ++backspaces;
            ++at;
        }
        std::size_t digitsEnd = at;
        while (digitsEnd < out.size() &&
               (out[digitsEnd] == ' ' || isdigit(static_cast<unsigned char>(out[digitsEnd])))) {
            ++digitsEnd;
        }
        const std::string shown = out.substr(at, digitsEnd - at);
        const std::string wanted = std::to_string(expected);
        const std::string padded =
            std::string(wanted.size() < 5 ? 5 - wanted.size() : 0, ' ') + wanted;
        if (backspaces < 5 || shown != padded) {
            why = "update after " + std::to_string(last) + " reads '" + shown + "'";
            return -1;
        }
        last = expected;
        expected += 10;
        at = digitsEnd;
    }
    return last;
}

TEST(Interrupt, DuringALongWalk) {
    // Two million messages of 25 bytes: the walk takes a good while.
    const std::string message = "E\r\nS\r\nA\r\n1\r\nR\r\nM\r\nT\r\n1\r\nx";
    const int64_t total = 2000000;
    std::string bytes;
    bytes.reserve(message.size() * static_cast<std::size_t>(total));
    for (int64_t i = 0; i < total; ++i) {
        bytes += message;
    }
    ScratchDir dir;
    const std::string path = dir.Write(kBufferName, bytes);
    ToolSession tool(ToolCommand({kBufferName}), {.workingDirectory = dir.path()});
    ASSERT_TRUE(tool.WaitForOutput("\b\b\b\b\b   10", 30)) << tool.out().substr(0, 200);
    tool.Interrupt();
    ToolResult r = tool.Finish(30, false);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, "");
    std::string why;
    const int64_t last = LastCountOfStoppedWalk(r.out, why);
    EXPECT_GE(last, 10) << why;
    EXPECT_LT(last, total) << "the walk ended before the interrupt";
    std::printf("[interrupt] walk of %lld messages stopped after the count %lld\n",
                static_cast<long long>(total), static_cast<long long>(last));
    EXPECT_TRUE(ReadFileBytes(path) == bytes) << "the buffer changed";
}

}  // namespace
}  // namespace puftest::testing
