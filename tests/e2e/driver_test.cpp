// The driver's own outcomes: usage, help and version, the file name and how
// it is shown, missing files, and console write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "buffers.h"
#include "locales.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

// The Windows build (run under Wine by the Windows stage) points to its README
// and also takes "/?".
bool WindowsProgram() {
    const std::string binary = ToolBinary();
    return binary.size() >= 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

std::string Usage() {
    return std::string(
               "\r\nPufferdatei \x81"
               "berpr\x81"
               "fen mit:   PUFTEST <Puffer>\r\n\r\n") +
           (WindowsProgram() ? "Dokumentation: README.md" : "Dokumentation: man puftest") + "\r\n";
}

std::string Documentation() {
    return std::string(WindowsProgram() ? "Dokumentation: README.md"
                                        : "Dokumentation: man puftest") +
           "\r\n";
}

// What --help shows: the usage line with the options, and every option.
std::string Help() {
    return std::string(
               "\r\nPufferdatei \x81"
               "berpr\x81"
               "fen mit:   PUFTEST [Optionen] <Puffer>\r\n\r\n"
               "Optionen, vor dem Namen:\r\n"
               "  -y, --yes      die Frage mit \"j\" beantworten\r\n"
               "  -n, --no       die Frage mit \"n\" beantworten\r\n"
               "  -r, --repair   einen defekten Puffer reparieren, mit Sicherung\r\n"
               "  -h, --help     diesen Text zeigen\r\n"
               "  -V, --version  die Version zeigen\r\n"
               "  --             Ende der Optionen, danach kommt der Name\r\n\r\n") +
           Documentation();
}

std::string Missing(const std::string& shown) {
    return "\r\n\r\nDatei nicht vorhanden: " + shown + "\r\n";
}

TEST(Driver, NoWordGivesUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {""}, {"  ", "\t"}, {" \t "}}) {
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, Usage());
        EXPECT_EQ(r.err, "");
    }
}

// The switches count anywhere before "--", also after the name; the first of
// them decides. The usage text they give lists every option, the version is
// one line of its own.
TEST(Driver, HelpAndVersionSwitches) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int exitCode;
    };
    const std::string version = std::string("puftest ") + PUFTEST_EXPECTED_VERSION + "\r\n";
    const Case cases[] = {
        {{"--help"}, Help(), 0},
        {{"-h"}, Help(), 0},
        {{"", " --help ", "sound.puf", "--version"}, Help(), 0},
        {{"-y", "-n", "--help"}, Help(), 0},
        {{"--version"}, version, 0},
        {{"-V", "--help"}, version, 0},
        {{"/?"}, WindowsProgram() ? Help() : Missing("/?"), WindowsProgram() ? 0 : 1},
        {{"--HELP"}, Missing("--HELP"), 1},
        {{"--", "--help"}, Missing("--HELP"), 1},
        {{"--", "--version"}, Missing("--VERSION"), 1},
        {{"-y"}, Usage(), 1},
        {{"--yes", "--no", "--"}, Usage(), 1},
        // After the name they count as well, and no buffer is looked for.
        {{"keine.puf", "--help"}, Help(), 0},
        {{"keine.puf", "-ry", " -V ", "--help"}, version, 0},
        {{"keine.puf", "/?"},
         WindowsProgram() ? Help() : Missing("KEINE.PUF"),
         WindowsProgram() ? 0 : 1},
        {{"keine.puf", "--", "--help"}, Missing("KEINE.PUF"), 1},
        {{"--", "-y", "--help"}, Missing("-Y"), 1},
        {{"-rx", "--yes"}, Missing("-RX"), 1},
        {{"-ry"}, Usage(), 1},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args) {
            trace += "[" + arg + "]";
        }
        SCOPED_TRACE(trace);
        ToolResult r = RunTool(c.args, {.workingDirectory = dir.path()});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Driver, BufferNamedLikeASwitchIsReachedWithItsPath) {
    ScratchDir dir;
    const std::string bytes = Samples(Format::ZConnect, 1, 2);
    dir.Write("--help", bytes);
    ToolResult r = RunTool({"./--help"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.out, Prelude(Format::ZConnect) + CounterSequence(2) + kSoundEnd);
    EXPECT_EQ(r.exitCode, 0);
    ToolResult help = RunTool({"--help"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(help.out, Help());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir.path() + "/--help"), bytes);
}

TEST(Driver, MissingFileNamesItUpperCasedAfterTwoEmptyLines) {
    ScratchDir dir;
    ToolResult r = RunTool({"keine.puf", "zweites", "Wort"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: KEINE.PUF\r\n");
    EXPECT_EQ(r.err, "");
}

// However long, the name is shown whole: past the 255 characters of a text,
// and past what the system takes as a name at all (which is missing too).
TEST(Driver, LongNameIsShownWhole) {
    ScratchDir dir;
    for (std::size_t length : {200, 300, 5000}) {
        SCOPED_TRACE(length);
        ToolResult r = RunTool({std::string(length, 'x')}, {.workingDirectory = dir.path()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, Missing(std::string(length, 'X')));
    }
}

TEST(Driver, QuotationMarkIsPartOfTheName) {
    ScratchDir dir;
    ToolResult r = RunTool({"\"mein puffer\""}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.out, Missing("\"MEIN PUFFER\""));
}

// The file checked and cut is the one named, blanks inside and all, not one
// whose name is a part of it. Blanks around the argument are not part of it.
TEST(Driver, TheFileNamedIsTheFileCut) {
    struct Case {
        const char* what;
        std::string argument;
        std::string named;
        std::string other;
    };
    const std::string longName = std::string(196, 'p') + ".puf";
    const Case cases[] = {
        {"blank inside", "  Box 1.puf\t", "Box 1.puf", "Box"},
        {"200 characters", longName, longName, longName.substr(0, 80)},
    };
    const std::string sound = Samples(Format::ZConnect, 1, 2);
    const std::string torn = sound + Declared(Format::ZConnect, 3, "4000", "Hallo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.Write(c.named, torn);
        dir.Write(c.other, torn);
        ToolResult r = RunTool({c.argument}, {.input = "j\r\n", .workingDirectory = dir.path()});
        EXPECT_EQ(r.out, Prelude(Format::ZConnect) + CounterSequence(3) +
                             IncompleteQuestion(ZcSummary(3),
                                                static_cast<int64_t>(torn.size() - sound.size())) +
                             kRemovedEnd);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + c.named), sound);
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + c.other), torn);
    }
}

// A name is shown in code page 437 like every text: in a UTF-8 locale its
// characters are taken as such (on Windows those of its UTF-16 form);
// otherwise its bytes are code page 437 already. A terminal that expects
// UTF-8 gets the characters back.
struct NameShown {
    const char* locale;
    SessionOptions::Output output;
    std::string name;
    std::string shown;
};

void ExpectMissingNameShown(const NameShown& c) {
    SCOPED_TRACE(std::string(c.locale) +
                 (c.output == SessionOptions::Output::Terminal ? ", terminal" : ", pipe"));
    ScratchDir dir;
    ToolSession session(ToolCommand({c.name}), {.output = c.output,
                                                .workingDirectory = dir.path(),
                                                .env = {std::string("LC_ALL=") + c.locale}});
    ToolResult r = session.Finish(30);
    EXPECT_EQ(r.out, Missing(c.shown));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
}

TEST(Driver, MissingNameIsShownInCodePage437) {
    for (const NameShown& c : {
             NameShown{"C.UTF-8", SessionOptions::Output::Pipe, "M\xC3\xA4use.puf", "M\x8EUSE.PUF"},
             NameShown{"C.UTF-8", SessionOptions::Output::Pipe, "\xE2\x82\xACuro.puf", "?URO.PUF"},
         }) {
        ExpectMissingNameShown(c);
    }
}

TEST(Driver, MissingNameOnAUtf8TerminalAndInTheCLocale) {
    for (const NameShown& c : {
             NameShown{"C.UTF-8", SessionOptions::Output::Terminal, "M\xC3\xA4use.puf",
                       "M\xC3\x84USE.PUF"},
             // Upper-cased byte by byte as code page 437: A4 (n tilde) becomes A5.
             NameShown{"C", SessionOptions::Output::Pipe, "M\xC3\xA4use.puf", "M\xC3\xA5USE.PUF"},
         }) {
        ExpectMissingNameShown(c);
    }
}

TEST(Driver, DirectoryIsAMissingFile) {
    ScratchDir dir;
    ToolResult r = RunTool({dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Missing(Upper(dir.path())));
}

// Only a regular file is a buffer. A device, a FIFO without a writer (whose
// open would wait for one) and a socket, also behind a symbolic link, are
// missing files, decided at once and before anything is read.
TEST(Driver, OnlyARegularFileIsABuffer) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir.path() + "/fifo.puf").c_str(), 0644), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.path() + "/sock.puf";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink("fifo.puf", (dir.path() + "/link.puf").c_str()), 0);
    // A FIFO with a writer waiting in its open: no open of it may release
    // the writer (it would then die of SIGPIPE), so the tool only looks.
    const std::string waited = dir.path() + "/wartet.puf";
    ASSERT_EQ(mkfifo(waited.c_str(), 0644), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(waited.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {{"/dev/zero", "/DEV/ZERO"},
                          {"fifo.puf", "FIFO.PUF"},
                          {"sock.puf", "SOCK.PUF"},
                          {"link.puf", "LINK.PUF"},
                          {"wartet.puf", "WARTET.PUF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult r = RunTool({c.name}, {.workingDirectory = dir.path(), .timeoutSeconds = 10});
        EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: " + c.shown + "\r\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "");
    }
    close(listener);
    usleep(200 * 1000);  // a released writer would have ended by now
    EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the waiting writer was released";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// Standard input that is the buffer itself never gives the answer: its first
// byte would decide the cut. The question is declined as at the end of input.
TEST(Driver, StandardInputThatIsTheBufferNeverAnswers) {
    // "j" as the buffer's first byte would be taken as the answer.
    const std::string bytes =
        Sample(Format::Zerberus, 1) + Declared(Format::Zerberus, 2, "4000", "Hallo");
    ASSERT_EQ(bytes.substr(0, 4), "EMPF");
    const std::string torn = "j" + bytes.substr(1);
    const std::string question =
        Prelude(Format::Zerberus) + CounterSequence(2) +
        IncompleteQuestion({"ABS2@POINT.ZER", "Betreff 2", "EMPF2@BOX.ZER", "mid@point"},
                           static_cast<int64_t>(torn.size() - Sample(Format::Zerberus, 1).size()));
    std::vector<std::string> names = {"puffer.puf"};
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    if (launcher == nullptr || *launcher == 0) {
        names.push_back("/dev/stdin");  // the same file, opened anew
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const std::string path = dir.Write("puffer.puf", torn);
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" < puffer.puf", "sh"};
        for (const std::string& word : ToolCommand({name})) {
            command.push_back(word);
        }
        ToolResult r = RunCommand(command, {.workingDirectory = dir.path(), .timeoutSeconds = 30});
        EXPECT_EQ(r.out, question + kSoundEnd);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), torn);
    }
}

// `puftest Puffer >>Puffer` would append the report to the buffer. When
// standard output is the buffer itself (also through another name of it),
// nothing at all is written to it, not even the first empty line; standard
// error gets one line, unless it is the buffer too, and the exit code is 1.
// `>Puffer` has emptied the buffer before the tool starts: it stays empty.
TEST(Driver, StandardOutputThatIsTheBufferIsNeverWritten) {
    const std::string line =
        "puftest: Standardausgabe ist die Pufferdatei, nichts gepr\x81"
        "ft.\r\n";
    const std::string utf8Line =
        "puftest: Standardausgabe ist die Pufferdatei, nichts gepr\xc3\xbc"
        "ft.\r\n";
    struct Case {
        const char* what;
        const char* redirection;
        SessionOptions::Output output;  // where standard error goes before the redirection
        const char* locale;
        bool emptied;
        std::string out;  // what the session's standard output gets
        std::string err;
    };
    using Output = SessionOptions::Output;
    const Case cases[] = {
        {">>Puffer", ">>puffer.puf", Output::Pipe, "C.UTF-8", false, "", line},
        {">Puffer", ">puffer.puf", Output::Pipe, "C.UTF-8", true, "", line},
        {">>another name of it", ">>link.puf", Output::Pipe, "C.UTF-8", false, "", line},
        {">>Puffer 2>&1", ">>puffer.puf 2>&1", Output::Pipe, "C.UTF-8", false, "", ""},
        // Standard error on a terminal gets the line as standard output would.
        {"2>&1 >>Puffer, UTF-8 terminal", "2>&1 >>puffer.puf", Output::Terminal, "C.UTF-8", false,
         utf8Line, ""},
        {"2>&1 >>Puffer, terminal of the C locale", "2>&1 >>puffer.puf", Output::Terminal, "C",
         false, line, ""},
        {"2>&1 >>Puffer, terminal of an ISO-8859-1 locale", "2>&1 >>puffer.puf", Output::Terminal,
         "de_DE.ISO-8859-1", false,
         "puftest: Standardausgabe ist die Pufferdatei, nichts gepr\xFC"
         "ft.\r\n",
         ""},
    };
    const std::string torn =
        Samples(Format::ZConnect, 1, 2) + Declared(Format::ZConnect, 3, "4000", "Hallo");
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const std::optional<std::vector<std::string>> env = LocaleEnv(c.locale, &why);
        if (!env) {
            skipped += why + "\n";
            continue;
        }
        ScratchDir dir;
        const std::string path = dir.Write("puffer.puf", torn);
        ASSERT_EQ(link(path.c_str(), (dir.path() + "/link.puf").c_str()), 0);
        std::vector<std::string> command = {"/bin/sh", "-c",
                                            std::string("exec \"$@\" ") + c.redirection, "sh"};
        for (const std::string& word : ToolCommand({"puffer.puf"})) {
            command.push_back(word);
        }
        ToolSession session(command,
                            {.output = c.output, .workingDirectory = dir.path(), .env = *env});
        session.Send("j\r\n");
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFileBytes(path), c.emptied ? "" : torn);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Console write failures: the run ends with the write's error number, writes
// nothing to standard error and leaves the buffer as it was. Each case runs a
// sound buffer (written out only at the end when standard output is not a
// terminal), the usage text and an incomplete buffer answered "j".
struct OutputFailure {
    const char* name;
    SessionOptions::Output output;
    int exitCode;
};

TEST(Driver, FailedConsoleWriteEndsWithItsErrorNumber) {
    const std::string sound = ZcSample(1) + ZcSample(2);
    const std::string incomplete = ZcSample(1) + Declared(Format::ZConnect, 2, "500", "kurz");
    for (const OutputFailure& f :
         {OutputFailure{"dev_full", SessionOptions::Output::DevFull, 101},
          OutputFailure{"closed", SessionOptions::Output::Closed, 9},
          OutputFailure{"broken_pipe", SessionOptions::Output::BrokenPipe, 32}}) {
        SCOPED_TRACE(f.name);
        for (const std::string* bytes : {&sound, &incomplete}) {
            ScratchDir dir;
            std::string path = dir.Write("test.puf", *bytes);
            ToolSession session(ToolCommand({path}), {.output = f.output});
            session.Send("j\r\n");
            ToolResult r = session.Finish(30);
            EXPECT_EQ(r.exitCode, f.exitCode);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadFileBytes(path), *bytes);
        }
        ToolSession usage(ToolCommand({}), {.output = f.output});
        ToolResult r = usage.Finish(30);
        EXPECT_EQ(r.exitCode, f.exitCode);
        EXPECT_EQ(r.err, "");
    }
}

// A reader that goes away early, as in `puftest puffer | head -c 10`: the
// counter text of a long walk (about 300 KB) is far more than a pipe holds, so
// the tool is still writing when the reading end closes. That write must come
// back as EPIPE and end the run with its error number, not kill the tool.
TEST(Driver, ReaderLeavingAfterTenBytesEndsWithBrokenPipe) {
    std::string bytes = ZcSample(1);
    for (int i = 0; i < 300000; ++i) {
        bytes += Tiny(Format::ZConnect);
    }
    bytes += ZcSample(2);
    ScratchDir dir;
    std::string path = dir.Write("test.puf", bytes);
    ToolSession session(ToolCommand({path}));
    ASSERT_TRUE(session.ReadOutputThenClose(10, 30));
    ToolResult r = session.Finish(60);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 32);
    EXPECT_EQ(r.out, "\r\nPufferfo");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(path), bytes);
}

// With standard output closed, the buffer file must not take its descriptor:
// the counter text of a long walk fills the console buffer mid-run, and that
// write must fail instead of landing in the buffer.
TEST(Driver, ClosedOutputNeverWritesIntoTheBuffer) {
    std::string sound = ZcSample(1);
    for (int i = 0; i < 4998; ++i) {
        sound += Tiny(Format::ZConnect);
    }
    sound += ZcSample(2);
    const std::string incomplete = sound + Declared(Format::ZConnect, 3, "500", "kurz");
    for (const std::string& bytes : {sound, incomplete}) {
        ScratchDir dir;
        std::string path = dir.Write("test.puf", bytes);
        ToolSession session(ToolCommand({path}), {.output = SessionOptions::Output::Closed});
        session.Send("j\r\n");
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.exitCode, 9);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), bytes);
    }
}

}  // namespace
}  // namespace puftest::testing
