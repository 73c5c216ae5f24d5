// Removal of an incomplete last message on the real binary: the report and
// question, the answers, the cut, and the guard against a buffer that changed
// while the question waited.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>

#include "buffers.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

constexpr Format kFormats[] = {Format::ZConnect, Format::Zerberus};

std::string Name(Format format) {
    return FormatName(format);
}

// Two sound messages and a third whose body is cut short.
struct Incomplete {
    std::string sound;
    std::string last;
    std::string bytes() const { return sound + last; }
};

Incomplete ThreeWithTornTail(Format format) {
    return {Samples(format, 1, 2), Declared(format, 3, "4000", "Hallo, dies ist der Anfang")};
}

std::string QuestionTranscript(Format format, const Incomplete& buffer, int64_t messages) {
    return Prelude(format) + CounterSequence(messages) +
           IncompleteQuestion(SampleSummary(format, static_cast<int>(messages)),
                              static_cast<int64_t>(buffer.last.size()));
}

TEST(Removal, OnlyMessageIncompleteLeavesAnEmptyFile) {
    for (Format format : kFormats) {
        SCOPED_TRACE(Name(format));
        ScratchDir dir;
        const std::string bytes = Declared(format, 1, "100", "Hallo Welt\r\n");
        const std::string path = dir.Write("test.puf", bytes);
        ToolResult r = RunTool({path}, {.input = "j\r\n"});
        // The question names the whole file, header included.
        EXPECT_EQ(r.out, Prelude(format) + CounterSequence(1) +
                             IncompleteQuestion(SampleSummary(format, 1),
                                                static_cast<int64_t>(bytes.size())) +
                             kRemovedEnd);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), "");

        ToolResult again = RunTool({path});
        EXPECT_EQ(again.out, Prelude(Format::Zerberus) + kEmptyEnd);
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_EQ(again.err, "");
    }
}

// Only the answer's first byte counts, upper-cased; the removal leaves the
// file ending exactly at the end of the body before the torn message.
TEST(Removal, AnswersDecide) {
    struct Answer {
        const char* name;
        std::string input;
        bool removes;
    };
    const Answer answers[] = {
        {"j", "j\r\n", true},
        {"J", "J\r\n", true},
        {"ja", "ja\r\n", true},
        {"j_lf_only", "j\n", true},
        {"j_without_line_end", "j", true},
        {"n", "n\r\n", false},
        {"empty_line", "\r\n", false},
        {"space_then_j", " j\r\n", false},
        {"end_of_input", "", false},
        {"ctrl_z_then_j", "\x1aj\r\n", false},
        {"lf_then_j", "\nj\r\n", false},
    };
    for (Format format : kFormats) {
        const Incomplete buffer = ThreeWithTornTail(format);
        for (const Answer& a : answers) {
            SCOPED_TRACE(Name(format) + " " + a.name);
            BufferRun run = RunOnBuffer(buffer.bytes(), a.input);
            EXPECT_EQ(run.result.out, QuestionTranscript(format, buffer, 3) +
                                          (a.removes ? kRemovedEnd : kSoundEnd));
            EXPECT_EQ(run.result.exitCode, 0);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.fileAfter, a.removes ? buffer.sound : buffer.bytes());
        }
    }
}

// Standard input stays open after the answer, as at a terminal: the line end
// alone must finish the answer, with no wait for a byte after it.
TEST(Removal, AnswerLineEndNeedsNoFurtherInput) {
    struct Answer {
        const char* name;
        std::string input;
        bool removes;
    };
    const Answer answers[] = {
        {"j_cr", "j\r", true},
        {"j_lf", "j\n", true},
        {"n_cr", "n\r", false},
        {"cr", "\r", false},
    };
    for (Format format : kFormats) {
        const Incomplete buffer = ThreeWithTornTail(format);
        for (const Answer& a : answers) {
            SCOPED_TRACE(Name(format) + " " + a.name);
            ScratchDir dir;
            const std::string path = dir.Write("test.puf", buffer.bytes());
            ToolResult r =
                RunTool({path}, {.input = a.input, .closeInput = false, .timeoutSeconds = 10});
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, QuestionTranscript(format, buffer, 3) +
                                 (a.removes ? kRemovedEnd : kSoundEnd));
            EXPECT_EQ(ReadFileBytes(path), a.removes ? buffer.sound : buffer.bytes());
        }
    }
}

// After its first byte the answer's line is read to its end (CR, LF or
// Ctrl-Z), but at most 255 bytes of it, so that input without line ends
// (/dev/zero) cannot hold the run; nothing after the line end is read. What
// the tool leaves of its input is what the next command of the same shell
// reads.
TEST(Removal, AnswerLineIsReadToItsEndButNoFurther) {
    struct Case {
        const char* what;
        std::string answer;  // in a file, unless the input is /dev/zero
        bool removes;
        std::string left;
    };
    const std::string longNo = "n" + std::string(300, 'x') + "j\r\n";
    const std::string longYes = "j" + std::string(300, 'y') + "\r\n";
    const Case cases[] = {
        {"/dev/zero", "", false, ""},
        {"n and 300 bytes more", longNo, false, longNo.substr(256)},
        {"j and 300 bytes more", longYes, true, longYes.substr(256)},
        {"j, CR, LF and more", "j\r\nmehr", true, "\nmehr"},
        // Ctrl-Z ends the line as a line end does, also as its first byte.
        {"j, Ctrl-Z and more", std::string("ja\x1a") + "mehr\r\n", true, "mehr\r\n"},
        {"Ctrl-Z, then j", "\x1aj\r\n", false, "j\r\n"},
    };
    const Incomplete buffer = ThreeWithTornTail(Format::ZConnect);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.Write("test.puf", buffer.bytes());
        dir.Write("answer", c.answer);
        const char* script =
            c.answer.empty() ? "exec \"$@\" </dev/zero"
                             : "exec 3<answer; \"$@\" <&3; status=$?; cat <&3 >left; exit $status";
        std::vector<std::string> command = {"/bin/sh", "-c", script, "sh"};
        for (const std::string& word : ToolCommand({"test.puf"})) {
            command.push_back(word);
        }
        ToolResult r = RunCommand(command, {.workingDirectory = dir.path(), .timeoutSeconds = 10});
        EXPECT_EQ(r.out, QuestionTranscript(Format::ZConnect, buffer, 3) +
                             (c.removes ? kRemovedEnd : kSoundEnd));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), c.removes ? buffer.sound : buffer.bytes());
        if (!c.answer.empty()) {
            EXPECT_EQ(ReadFileBytes(dir.path() + "/left"), c.left);
        }
    }
}

// The file is closed while the question waits. Mail that arrives meanwhile
// must survive a "j": nothing is cut and the run says so.
TEST(Removal, BufferChangedWhileAskingIsNotCut) {
    const std::string arrived = ZcSample(9);
    struct Change {
        const char* name;
        // Changes the file at `path`; returns what it holds afterwards.
        std::string (*apply)(const std::string& path, const std::string& before,
                             const std::string& arrived);
    };
    const Change changes[] = {
        {"appended",
         [](const std::string& path, const std::string& before, const std::string& more) {
             std::ofstream(path, std::ios::binary | std::ios::app) << more;
             return before + more;
         }},
        // Same size, but another file: the mail program wrote a new buffer and
        // renamed it into place.
        {"replaced_same_size",
         [](const std::string& path, const std::string& before, const std::string&) {
             std::string other = before;
             other[0] = other[0] == 'x' ? 'y' : 'x';
             std::ofstream(path + ".neu", std::ios::binary) << other;
             std::rename((path + ".neu").c_str(), path.c_str());
             return other;
         }},
        // Same size, same inode, the modification time set back as cp -p,
        // rsync -t or tar do: only the change time tells.
        {"rewritten_time_restored",
         [](const std::string& path, const std::string& before, const std::string&) {
             struct stat was;
             stat(path.c_str(), &was);
             // Past the clock's step, so the change time can differ at all.
             usleep(50000);
             std::string other = before;
             other[1] = other[1] == 'x' ? 'y' : 'x';
             std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << other;
             const struct timespec times[2] = {was.st_atim, was.st_mtim};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
             return other;
         }},
    };
    for (Format format : kFormats) {
        const Incomplete buffer = ThreeWithTornTail(format);
        for (const Change& change : changes) {
            SCOPED_TRACE(Name(format) + " " + change.name);
            ScratchDir dir;
            const std::string path = dir.Write("test.puf", buffer.bytes());
            ToolSession session(ToolCommand({path}));
            ASSERT_TRUE(session.WaitForOutput(" Bytes) (j/n)? ", 30)) << session.out();
            const std::string expectedFile = change.apply(path, buffer.bytes(), arrived);
            EXPECT_TRUE(session.Send("j\r\n"));
            ToolResult r = session.Finish(30);
            EXPECT_EQ(r.out, QuestionTranscript(format, buffer, 3) + kChangedEnd);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadFileBytes(path), expectedFile);
        }
    }
}

// A delivery still writing when "j" comes would finish onto the cut file. The
// cut takes a write lease, which no one gets while another descriptor of the
// file is open, for writing or only for reading: the cut is refused.
TEST(Removal, BufferOpenElsewhereIsNotCut) {
    ScratchDir probeDir;
    const std::string probe = probeDir.Write("probe", "x");
    const int probeFd = open(probe.c_str(), O_RDWR);
    const bool leases = probeFd >= 0 && fcntl(probeFd, F_SETLEASE, F_WRLCK) == 0;
    const int leaseError = errno;
    if (probeFd >= 0) {
        close(probeFd);
    }
    if (!leases) {
        GTEST_SKIP() << "the file system of " << probeDir.path() << " grants no write lease (errno "
                     << leaseError << "), so the tool cannot tell another opener";
    }
    const std::string refused =
        "Nachricht entfernen.. \r\nPuffer wird gerade benutzt, nichts entfernt.\x07\r\n";
    for (Format format : kFormats) {
        const Incomplete buffer = ThreeWithTornTail(format);
        for (int flags : {O_WRONLY | O_APPEND, O_RDONLY}) {
            SCOPED_TRACE(Name(format) + (flags == O_RDONLY ? " reader" : " writer"));
            ScratchDir dir;
            const std::string path = dir.Write("test.puf", buffer.bytes());
            ToolSession session(ToolCommand({path}));
            ASSERT_TRUE(session.WaitForOutput(" Bytes) (j/n)? ", 30)) << session.out();
            const int other = open(path.c_str(), flags);
            ASSERT_GE(other, 0);
            EXPECT_TRUE(session.Send("j\r\n"));
            ToolResult r = session.Finish(30);
            close(other);
            EXPECT_EQ(r.out, QuestionTranscript(format, buffer, 3) + refused);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadFileBytes(path), buffer.bytes());
        }
    }
}

// Ctrl-C while the question waits ends the run at once with exit code 255 and
// no message; the file stays as it was.
TEST(Removal, InterruptAtTheQuestionLeavesTheFile) {
    for (Format format : kFormats) {
        SCOPED_TRACE(Name(format));
        const Incomplete buffer = ThreeWithTornTail(format);
        ScratchDir dir;
        const std::string path = dir.Write("test.puf", buffer.bytes());
        ToolSession session(ToolCommand({path}));
        ASSERT_TRUE(session.WaitForOutput(" Bytes) (j/n)? ", 30)) << session.out();
        ASSERT_TRUE(session.WaitUntilBlocked(30));
        session.Interrupt();
        // Input stays open: the interrupt alone must end the wait.
        ToolResult r = session.Finish(30, false);
        EXPECT_EQ(r.out, QuestionTranscript(format, buffer, 3));
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), buffer.bytes());
    }
}

}  // namespace
}  // namespace puftest::testing
