// The repair on the real binary: the README's damaged examples, one fixture
// per kind of damage in both formats with the repaired bytes and the plan's
// counts, and every way a repair is declined, impossible or refused, which
// leaves the folder as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "buffers.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

namespace fs = std::filesystem;

constexpr Format kFormats[] = {Format::ZConnect, Format::Zerberus};
const char* const kBuffer = "puffer.puf";
const char* const kBackup = "puffer.puf.bak";

struct Counts {
    int64_t damagedAt;
    int64_t kept;
    int64_t corrected;
    int64_t removed;
};

// The proposal after the check's report, up to the open question.
std::string Proposal(const Counts& c, const std::string& backup) {
    return "\r\nReparaturvorschlag:\r\n\r\n"
           "  defekt ab Byte:       " +
           std::to_string(c.damagedAt) +
           "\r\n"
           "  lesbare Nachrichten:  " +
           std::to_string(c.kept) +
           "\r\n"
           "  berichtigte L\x84"
           "ngen:   " +
           std::to_string(c.corrected) +
           "\r\n"
           "  entfernte Bytes:      " +
           std::to_string(c.removed) +
           "\r\n"
           "  Sicherung:            " +
           backup + "\r\n\r\nPuffer reparieren (j/n)? ";
}

const std::string kRepaired = "Puffer reparieren.. \r\n\r\nPuffer ist jetzt wieder lesbar.\r\n";
const std::string kNotRepaired = "\r\nPuffer nicht repariert.\r\n";
const std::string kNothing = "\r\nKeine lesbare Nachricht, keine Reparatur m\x94glich.\r\n";
const std::string kUnreadable =
    "\r\nDer reparierte Puffer w\x84"
    "re nicht lesbar, keine Reparatur m\x94glich.\r\n";
const std::string kChanged =
    "Puffer reparieren.. \r\nPuffer wurde inzwischen ver\x84"
    "ndert, nichts entfernt.\x07\r\n";

bool WindowsProgram() {
    const std::string binary = ToolBinary();
    return binary.size() >= 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

const std::vector<std::string> kOnlyTheBuffer = {kBuffer};
const std::vector<std::string> kBufferAndBackup = {kBuffer, kBackup};

std::string Example(const std::string& name) {
    return ReadFileBytes(std::string(PUFTEST_EXAMPLES_DIR) + "/" + name);
}

// The README's examples repair into the sound ones, byte for byte, and the
// backup is the damaged file. The answer typed, or given by --yes.
TEST(Repair, ExamplesBecomeTheSoundOnes) {
    struct Case {
        const char* damaged;
        const char* sound;
        Format format;
        Counts counts;
    };
    const Case cases[] = {
        {"corrupt.puf", "sound.puf", Format::ZConnect, {200, 3, 1, 0}},
        {"corrupt-zerberus.puf", "sound-zerberus.puf", Format::Zerberus, {159, 3, 1, 0}},
        {"wrong-len.puf", "sound.puf", Format::ZConnect, {200, 3, 1, 0}},
    };
    for (const Case& c : cases) {
        for (bool typed : {false, true}) {
            SCOPED_TRACE(std::string(c.damaged) + (typed ? " typed j" : " --yes"));
            ScratchDir dir;
            const std::string damaged = Example(c.damaged);
            dir.Write(kBuffer, damaged);
            std::vector<std::string> args = {"--repair", kBuffer};
            if (!typed) {
                args.insert(args.begin(), "--yes");
            }
            ToolResult r =
                RunTool(args, {.input = typed ? "j\r\n" : "", .workingDirectory = dir.path()});
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(
                r.out.ends_with(Proposal(c.counts, kBackup) + (typed ? "" : "j\r\n") + kRepaired))
                << r.out;
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBuffer), Example(c.sound));
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBackup), damaged);
            EXPECT_EQ(Names(dir.path()), kBufferAndBackup);
        }
    }
}

// The whole transcript once: the check's report, then the proposal.
TEST(Repair, WrongLengthTranscript) {
    ScratchDir dir;
    dir.Write(kBuffer, Example("wrong-len.puf"));
    ToolResult r = RunTool({"-r", "-y", kBuffer}, {.workingDirectory = dir.path()});
    const Summary second = {"anna@punkt.zer", "Termin", "karl@kiste.zer", "2a2b@punkt.zer"};
    EXPECT_EQ(r.out, Prelude(Format::ZConnect) + CounterSequence(2) + CorruptWithSummary(second) +
                         Proposal({200, 3, 1, 0}, kBackup) + "j\r\n" + kRepaired);
    EXPECT_EQ(r.exitCode, 0);
}

struct Damage {
    const char* name;
    std::string bytes;
    std::string repaired;
    Counts counts;
};

std::string Body(std::size_t n) {
    return std::string(n, 'x');
}

// One fixture per kind of damage the plan knows; s1, s2, s3 are sound
// messages of the format.
std::vector<Damage> Damages(Format f) {
    const std::string s1 = Sample(f, 1), s2 = Sample(f, 2), s3 = Sample(f, 3);
    const auto size = [](const std::string& s) { return static_cast<int64_t>(s.size()); };
    const std::string twelve = "Hallo Welt\r\n";
    const std::string shortLength = Declared(f, 2, "5", twelve);
    const int64_t shortHeader = size(shortLength) - size(twelve);
    // A ZCONNECT header is found where it begins, also glued to the torn
    // end of a line; a Zerberus one must begin a line, so its torn body ends
    // with a line end here.
    const std::string kept = f == Format::ZConnect ? Body(30) : Body(28) + "\r\n";
    const std::string torn = Declared(f, 2, "600", kept + Body(570));
    const std::string tornPart = torn.substr(0, torn.size() - 570);
    const std::string tail(9 * 3, 'x');
    // A message whose body forwards a whole old one, which begins right at
    // the body's start (and a line).
    const std::string forwarding = Sample(f, 1, Sample(f, 9, "alt\r\n"));
    std::string tailLines;
    for (int i = 0; i < 9; ++i) {
        tailLines += "x\r\n";
    }
    std::vector<Damage> list = {
        {"length_too_large",
         s1 + Declared(f, 2, "450", twelve) + s3,
         s1 + s2 + s3,
         {size(s1), 3, 1, 0}},
        {"length_too_small",
         s1 + shortLength + s3,
         s1 + s2 + s3,
         {size(s1) + shortHeader + 5, 3, 1, 0}},
        {"length_no_number",
         s1 + Declared(f, 2, "4x", twelve) + s3,
         s1 + s2 + s3,
         {size(s1), 3, 1, 0}},
        {"first_length_no_number", Declared(f, 1, "?", twelve) + s2, s1 + s2, {0, 2, 1, 0}},
        {"bytes_before_the_first", "Schrott\r\n" + s1 + s2, s1 + s2, {0, 2, 0, 9}},
        // A message without a body whose length is wrong: the next header
        // begins right at its body's start.
        {"no_body_wrong_length",
         s1 + Declared(f, 2, "3000", "") + s3,
         s1 + Declared(f, 2, "0", "") + s3,
         {size(s1), 3, 1, 0}},
        // Torn after 30 body bytes, then new mail appended: the torn message
        // keeps what it has.
        {"torn_then_appended",
         s1 + tornPart + s3,
         s1 + Declared(f, 2, "30", kept) + s3,
         {size(s1), 3, 1, 0}},
        {"torn_header", s1 + s2 + s3.substr(0, 30), s1 + s2, {size(s1) + size(s2), 2, 0, 30}},
        {"torn_body",
         s1 + s2 + s3.substr(0, s3.size() - 5),
         s1 + s2,
         {size(s1) + size(s2), 2, 0, size(s3) - 5}},
        {"zero_tail", s1 + s2 + std::string(40, '\0'), s1 + s2, {size(s1) + size(s2), 2, 0, 40}},
        // Lines after the last message that are no header: nothing found.
        {"unreadable_tail",
         s1 + s2 + tailLines,
         s1 + s2,
         {size(s1) + size(s2), 2, 0, size(tailLines)}},
        // The last length no number, nothing after it: the message keeps
        // the rest of the file.
        {"last_length_no_number", s1 + Declared(f, 2, "x", twelve), s1 + s2, {size(s1), 2, 1, 0}},
        // A length that leads to a message is right, whatever that
        // message's own length says; the first body, which forwards an old
        // message, is no message of its own.
        {"forwarded_then_length_no_number",
         forwarding + Declared(f, 2, "4x", twelve),
         forwarding + s2,
         {size(forwarding), 2, 1, 0}},
        {"forwarded_then_length_moving_back",
         forwarding + Declared(f, 2, "-500", twelve),
         forwarding + s2,
         {size(forwarding), 2, 1, 0}},
        // A torn header right at the declared end: the message before it
        // is kept whole, the only one.
        {"forwarded_then_torn_header",
         forwarding + s3.substr(0, 30),
         forwarding,
         {size(forwarding), 1, 0, 30}},
        // A last message may end up to 2 bytes past the file's end.
        {"last_two_bytes_short",
         s1 + Declared(f, 2, "4x", twelve) + s3.substr(0, s3.size() - 2),
         s1 + s2 + s3.substr(0, s3.size() - 2),
         {size(s1), 3, 1, 0}},
        {"last_three_bytes_short",
         s1 + Declared(f, 2, "4x", twelve) + s3.substr(0, s3.size() - 3),
         s1 + s2,
         {size(s1), 2, 1, size(s3) - 3}},
    };
    if (f == Format::ZConnect) {
        // The length goes into the last LEN line, its name and colon as
        // they were, its own line end kept; without one, in front of the
        // empty line.
        std::string fields;
        for (const auto& [name, value] : ZcFields(2)) {
            fields += name + ": " + value + "\r\n";
        }
        list.push_back({"no_length_line",
                        s1 + fields + "\r\n" + twelve + s3,
                        s1 + fields + "LEN: 12\r\n\r\n" + twelve + s3,
                        {size(s1) + size(fields) + 2, 3, 1, 0}});
        list.push_back({"two_length_lines",
                        s1 + fields + "LEN: 12\r\nlen:\t 4x \r\r\n" + twelve + s3,
                        s1 + fields + "LEN: 12\r\nlen: 12\r\r\n" + twelve + s3,
                        {size(s1), 3, 1, 0}});
        // A negative length leads back into the message's own header, here
        // to its last line, which reads as a header of its own: unreadable
        // all the same, or the two would share bytes.
        const std::string negative = "LEN: -16\r\n" + fields + "\r\n" + twelve;
        list.push_back({"negative_length",
                        s1 + negative + s3,
                        s1 + "LEN: 12\r\n" + fields + "\r\n" + twelve + s3,
                        {size(s1) + size(negative) - size(twelve), 3, 1, 0}});
    } else {
        // A Zerberus header begins a line: glued to a body without a line
        // end it is not the one the length leads to; the search takes the
        // line it is glued to as its first.
        const std::string glued = Sample(f, 1, "Hallo");
        list.push_back({"glued_after_a_body_without_line_end",
                        glued + Declared(f, 2, "4x", twelve),
                        Sample(f, 1, "") + "Hallo" + s2,
                        {size(glued), 2, 2, 0}});
        list.push_back({"length_line_with_blanks",
                        s1 + Declared(f, 2, " 4 x ", twelve) + s3,
                        s1 + s2 + s3,
                        {size(s1), 3, 1, 0}});
    }
    return list;
}

TEST(Repair, EveryKindOfDamage) {
    for (Format format : kFormats) {
        for (const Damage& d : Damages(format)) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + d.name);
            ScratchDir dir;
            dir.Write(kBuffer, d.bytes);
            ToolResult r =
                RunTool({"--repair", "--yes", kBuffer}, {.workingDirectory = dir.path()});
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out.starts_with(Prelude(format))) << r.out;
            EXPECT_TRUE(r.out.ends_with(Proposal(d.counts, kBackup) + "j\r\n" + kRepaired))
                << r.out;
            const std::string repaired = ReadFileBytes(dir.path() + "/" + kBuffer);
            EXPECT_EQ(repaired, d.repaired);
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBackup), d.bytes);
            EXPECT_EQ(Names(dir.path()), kBufferAndBackup);
            // What the repair made checks sound.
            ToolResult again = RunTool({kBuffer}, {.workingDirectory = dir.path()});
            EXPECT_EQ(again.out, Prelude(format) + CounterSequence(d.counts.kept) + kSoundEnd);
        }
    }
}

// Without damage the option changes nothing: the run is the one without it.
TEST(Repair, SoundEmptyAndMissingBuffersAsWithoutTheOption) {
    const std::string cases[] = {Samples(Format::ZConnect, 1, 3), Samples(Format::Zerberus, 1, 2),
                                 "abc"};
    for (const std::string& bytes : cases) {
        ScratchDir dir;
        dir.Write(kBuffer, bytes);
        ToolResult plain = RunTool({kBuffer}, {.workingDirectory = dir.path()});
        ToolResult repair = RunTool({"--repair", kBuffer}, {.workingDirectory = dir.path()});
        EXPECT_EQ(repair.out, plain.out);
        EXPECT_EQ(repair.exitCode, plain.exitCode);
        EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBuffer), bytes);
    }
    ScratchDir empty;
    ToolResult missing = RunTool({"-r", "keine.puf"}, {.workingDirectory = empty.path()});
    EXPECT_EQ(missing.out, "\r\n\r\nDatei nicht vorhanden: KEINE.PUF\r\n");
    EXPECT_EQ(missing.exitCode, 1);
}

// Declined, by "n" typed, the end of input or --no: nothing is written
// anywhere, exit code 1 (damage is left).
TEST(Repair, DeclinedLeavesTheFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string answer;  // what follows the question
    };
    const Case cases[] = {
        {"n typed", {"-r", kBuffer}, "n\r\n", ""},
        {"end of input", {"-r", kBuffer}, "", ""},
        {"--no", {"--repair", "--no", kBuffer}, "", "n\r\n"},
        {"--yes then --no", {"-y", "-r", "-n", kBuffer}, "j\r\n", "n\r\n"},
        {"-ry, then --no after the name", {"-ry", kBuffer, "--no"}, "j\r\n", "n\r\n"},
        {"-rn after the name", {kBuffer, "-rn"}, "j\r\n", "n\r\n"},
    };
    const std::string damaged = Example("corrupt.puf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.Write(kBuffer, damaged);
        ToolResult r = RunTool(c.args, {.input = c.input, .workingDirectory = dir.path()});
        EXPECT_TRUE(r.out.ends_with(Proposal({200, 3, 1, 0}, kBackup) + c.answer + kNotRepaired))
            << r.out;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBuffer), damaged);
        EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
    }
}

TEST(Repair, NothingReadableIsNoRepair) {
    struct Case {
        const char* name;
        Format format;
        std::string bytes;
        std::string refusal = kNothing;
    };
    // A Zerberus message that forwards a ZCONNECT header, two stray lines in
    // front (the empty one ends what detection reads): without them the
    // buffer would be detected as ZCONNECT.
    const std::string forwarded =
        "EMP: otto@box.zer\r\nABS: anna@punkt.zer\r\nEDA: "
        "19961231235959W+0\r\nBET: Alt\r\n\r\nalt\r\n";
    const Case cases[] = {
        // The four names make it ZCONNECT, but no line of it starts a message.
        {"ZCONNECT", Format::ZConnect, "EMP:\r\nABS:\r\nEDA:\r\nBET:\r\nkein Kopf\r\n\r\nRest"},
        {"Zerberus", Format::Zerberus, "Schrott ohne Kopf\r\nnoch mehr\r\n"},
        {"Zerberus, repaired it would read as ZCONNECT", Format::Zerberus,
         "Schrott\r\n\r\n" + Sample(Format::Zerberus, 1, forwarded), kUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.Write(kBuffer, c.bytes);
        ToolResult r = RunTool({"-r", "-y", kBuffer}, {.workingDirectory = dir.path()});
        EXPECT_EQ(r.out, Prelude(c.format) + kCorruptEnd + c.refusal);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBuffer), c.bytes);
        EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
    }
}

// The one message of a sparse file of 2 GiB and more has no readable length
// and nothing after it: it would keep the rest of the file. A corrected
// length must fit a signed 32-bit number: 2147483647 is proposed (and
// declined here), one more is no repair. Each row on its own, since each
// reads its 2 GiB.
struct LongBody {
    const char* name;
    std::uintmax_t bodySize;
    bool fits;
};

void PrintTo(const LongBody& body, std::ostream* out) {
    *out << body.name;
}

class LengthThatWouldNotFit : public ::testing::TestWithParam<LongBody> {};

TEST_P(LengthThatWouldNotFit, IsNoRepair) {
    const LongBody& c = GetParam();
    ScratchDir dir;
    const std::string head = Declared(Format::ZConnect, 1, "x", "");
    const std::string path = dir.Write(kBuffer, head);
    const std::uintmax_t size = head.size() + c.bodySize;
    std::error_code error;
    fs::resize_file(path, size, error);
    if (error) {
        GTEST_SKIP() << "no sparse file beyond 2 GiB in " << dir.path();
    }
    ToolResult r =
        RunTool({"-r", "-n", kBuffer}, {.workingDirectory = dir.path(), .timeoutSeconds = 120});
    EXPECT_EQ(r.out,
              Prelude(Format::ZConnect) + kCorruptEnd +
                  (c.fits ? Proposal({0, 1, 1, 0}, kBackup) + "n\r\n" + kNotRepaired : kNothing));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Repair, LengthThatWouldNotFit,
    ::testing::Values(LongBody{"beyond", (std::uintmax_t{1} << 31) + 4096, false},
                      LongBody{"one_past", std::uintmax_t{1} << 31, false},
                      LongBody{"largest", (std::uintmax_t{1} << 31) - 1, true}),
    [](const ::testing::TestParamInfo<LongBody>& info) { return std::string(info.param.name); });

// The backup takes the first free of NAME.bak, NAME.bak1 ... NAME.bak9, the
// repaired buffer the first free of NAME.neu ... NAME.neu9 (a crash may have
// left some); what was there stays. With no backup name free the run ends
// with run-time error 17 before the proposal, with no new file's name free
// after "Puffer reparieren.. ".
TEST(Repair, BackupAndNewFileNames) {
    const std::string damaged = Example("wrong-len.puf");
    const auto numbered = [](const std::string& suffix, int last) {
        std::vector<std::string> names = {std::string(kBuffer) + suffix};
        for (int i = 1; i <= last; ++i) {
            names.push_back(names[0] + std::to_string(i));
        }
        return names;
    };
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        const char* backup;  // the name the proposal shows, nullptr: none free
        bool repaired;
    };
    const Case cases[] = {
        {"NAME.bak taken", numbered(".bak", 0), "puffer.puf.bak1", true},
        {"up to NAME.bak8 taken", numbered(".bak", 8), "puffer.puf.bak9", true},
        {"every backup name taken", numbered(".bak", 9), nullptr, false},
        {"up to NAME.neu8 taken", numbered(".neu", 8), kBackup, true},
        {"every new file's name taken", numbered(".neu", 9), kBackup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.Write(kBuffer, damaged);
        for (const std::string& name : c.taken) {
            dir.Write(name, "alt");
        }
        std::vector<std::string> before = c.taken;
        before.push_back(kBuffer);
        std::sort(before.begin(), before.end());
        ToolResult r = RunTool({"-r", "-y", kBuffer}, {.workingDirectory = dir.path()});
        const Summary second = {"anna@punkt.zer", "Termin", "karl@kiste.zer", "2a2b@punkt.zer"};
        const std::string report =
            Prelude(Format::ZConnect) + CounterSequence(2) + CorruptWithSummary(second);
        for (const std::string& name : c.taken) {
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + name), "alt") << name;
        }
        if (c.repaired) {
            EXPECT_EQ(r.out, report + Proposal({200, 3, 1, 0}, c.backup) + "j\r\n" + kRepaired);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + c.backup), damaged);
            std::vector<std::string> now = before;
            now.push_back(c.backup);
            std::sort(now.begin(), now.end());
            EXPECT_EQ(Names(dir.path()), now);
            continue;
        }
        const std::string upTo = report +
                                 (c.backup == nullptr ? std::string()
                                                      : Proposal({200, 3, 1, 0}, c.backup) +
                                                            "j\r\nPuffer reparieren.. ") +
                                 "Runtime error 017 at ";
        EXPECT_EQ(r.out.substr(0, upTo.size()), upTo);
        EXPECT_EQ(r.exitCode, 17);
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBuffer), damaged);
        EXPECT_EQ(Names(dir.path()), before);
    }
}

// Every extended attribute of a file, by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
    std::map<std::string, std::string> attributes;
    char names[65536];
    const ssize_t length = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[65536];
        const ssize_t size = getxattr(path.c_str(), names + at, value, sizeof value);
        attributes[names + at] =
            size < 0 ? "?" : std::string(value, static_cast<std::size_t>(size));
    }
    return attributes;
}

// The repaired buffer has the buffer's permission bits, its owner and group
// (given away as root), and every attribute: a POSIX ACL (the mail
// program's user may read and write a buffer of mode 640) and a user
// attribute, so that its access is exactly the buffer's.
TEST(Repair, PermissionsOwnerAndAttributesKept) {
    if (WindowsProgram()) {
        GTEST_SKIP() << "Windows files have no permission bits; the folder's access is inherited";
    }
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> setUp;  // commands on the buffer's path
    };
    const Case cases[] = {
        {"mode 640", {}},
        {"an ACL and a user attribute",
         {{"setfacl", "-m", "u:65534:rw"}, {"setfattr", "-n", "user.puftest", "-v", "wert"}}},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.Write(kBuffer, Example("corrupt.puf"));
        chmod(path.c_str(), 0640);
        bool supported = true;
        for (std::vector<std::string> command : c.setUp) {
            command.push_back(path);
            const ToolResult set = RunCommand(command);
            supported = supported && set.exitCode == 0;
        }
        if (!supported) {
            skipped += std::string(c.name) + ": " + dir.path() +
                       " has no ACLs or user attributes, or setfacl and setfattr are missing; ";
            continue;
        }
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const std::map<std::string, std::string> attributes = Attributes(path);
        EXPECT_EQ(attributes.size(), c.setUp.size());
        ToolResult r = RunTool({"-r", "-y", kBuffer}, {.workingDirectory = dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "the buffer was changed in place";
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(Attributes(path), attributes);
        struct stat backup;
        ASSERT_EQ(stat((dir.path() + "/" + kBackup).c_str(), &backup), 0);
        EXPECT_EQ(backup.st_ino, before.st_ino) << "the backup is not the original file";
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Mail that arrives while the question waits must survive "j": the guard
// refuses, and nothing the repair made is left.
TEST(Repair, BufferChangedWhileAskingIsNotRepaired) {
    const std::string damaged = Example("corrupt.puf");
    for (bool appended : {true, false}) {
        SCOPED_TRACE(appended ? "appended" : "replaced by a file of the same size");
        ScratchDir dir;
        const std::string path = dir.Write(kBuffer, damaged);
        ToolSession session(ToolCommand({"-r", kBuffer}), {.workingDirectory = dir.path()});
        ASSERT_TRUE(session.WaitForOutput("reparieren (j/n)? ", 30)) << session.out();
        std::string now = damaged;
        if (appended) {
            now += Sample(Format::ZConnect, 9);
            std::ofstream(path, std::ios::binary | std::ios::app) << Sample(Format::ZConnect, 9);
        } else {
            now[0] = 'e';
            std::ofstream(path + ".neu", std::ios::binary) << now;
            fs::rename(path + ".neu", path);
        }
        EXPECT_TRUE(session.Send("j\r\n"));
        ToolResult r = session.Finish(30);
        EXPECT_TRUE(r.out.ends_with("(j/n)? " + kChanged)) << r.out;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ReadFileBytes(path), now);
        EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
    }
}

// Another process holds the buffer open: the guard's write lease is not
// granted, and the repair is refused as the cut is.
TEST(Repair, BufferOpenElsewhereIsNotRepaired) {
    ScratchDir probeDir;
    const std::string probe = probeDir.Write("probe", "x");
    const int probeFd = open(probe.c_str(), O_RDWR);
    const bool leases = probeFd >= 0 && fcntl(probeFd, F_SETLEASE, F_WRLCK) == 0;
    if (probeFd >= 0) {
        close(probeFd);
    }
    if (!leases) {
        GTEST_SKIP() << "the file system of " << probeDir.path() << " grants no write lease";
    }
    const std::string damaged = Example("corrupt.puf");
    ScratchDir dir;
    const std::string path = dir.Write(kBuffer, damaged);
    ToolSession session(ToolCommand({"-r", kBuffer}), {.workingDirectory = dir.path()});
    ASSERT_TRUE(session.WaitForOutput("reparieren (j/n)? ", 30)) << session.out();
    const int other = open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(session.Send("j\r\n"));
    ToolResult r = session.Finish(30);
    close(other);
    EXPECT_TRUE(r.out.ends_with(
        "(j/n)? Puffer reparieren.. \r\nPuffer wird gerade benutzt, nichts entfernt.\x07\r\n"))
        << r.out;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFileBytes(path), damaged);
    EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
}

// Refused under the guard before anything is written: a buffer with a second
// name (a rename could replace only one of them, and the damaged file would
// stay under the other), and another user's buffer, which the new file could
// not be given back to. Nothing is left, the buffer as it was.
TEST(Repair, RefusedBeforeAnythingIsWritten) {
    if (WindowsProgram()) {
        GTEST_SKIP() << "the names and owners are made with POSIX calls";
    }
    struct Case {
        const char* name;
        const char* text;
        bool asAnotherUser;  // the buffer another uid's, the run as nobody
    };
    const Case cases[] = {
        {"two names", "Puffer hat mehrere Namen (harte Links), nicht repariert.", false},
        {"another user's buffer", "Puffer geh\x94rt einem anderen Benutzer, nicht repariert.",
         true},
    };
    const std::string damaged = Example("corrupt.puf");
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asAnotherUser && geteuid() != 0) {
            skipped += std::string(c.name) + ": needs root to give the buffer away; ";
            continue;
        }
        ScratchDir dir;
        const std::string path = dir.Write(kBuffer, damaged);
        std::vector<std::string> before = kOnlyTheBuffer;
        std::vector<std::string> command = ToolCommand({"-r", "-y", kBuffer});
        if (c.asAnotherUser) {
            // Writable for nobody, owned by a third uid; the folder open to all.
            ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
            command.insert(command.begin(),
                           {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        } else {
            ASSERT_EQ(link(path.c_str(), (dir.path() + "/zweiter.puf").c_str()), 0);
            before = {kBuffer, "zweiter.puf"};
        }
        ToolResult r = RunCommand(command, {.workingDirectory = dir.path()});
        EXPECT_TRUE(r.out.ends_with(Proposal({200, 3, 1, 0}, kBackup) +
                                    "j\r\nPuffer reparieren.. \r\n" + c.text + "\r\n"))
            << r.out << r.err;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ReadFileBytes(path), damaged);
        EXPECT_EQ(Names(dir.path()), before);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// A buffer that may not be written is checked and its repair proposed, but
// the guard's open for writing fails: a run-time error, nothing made.
TEST(Repair, ReadOnlyBufferIsNotRepaired) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "makes the buffer immutable, which needs root";
    }
    const std::string damaged = Example("corrupt.puf");
    ScratchDir dir;
    const std::string path = dir.Write(kBuffer, damaged);
    if (RunCommand({"chattr", "+i", path}).exitCode != 0) {
        GTEST_SKIP() << "the file system of " << dir.path() << " has no immutable files";
    }
    ToolResult r = RunTool({"-r", "-y", kBuffer}, {.workingDirectory = dir.path()});
    RunCommand({"chattr", "-i", path});
    EXPECT_TRUE(r.out.find(Proposal({200, 3, 1, 0}, kBackup) +
                           "j\r\nPuffer reparieren.. Runtime error 001 at ") != std::string::npos)
        << r.out;
    EXPECT_EQ(r.exitCode, 1);  // EPERM
    EXPECT_EQ(ReadFileBytes(path), damaged);
    EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
}

// A buffer reached through a symbolic link: the repair acts on the file the
// name finally leads to, in that file's folder; the links stay links, and the
// backup's name shown leads to it from the current folder.
TEST(Repair, SymbolicLinkRepairsTheFileItLeadsTo) {
    if (WindowsProgram()) {
        GTEST_SKIP() << "symbolic links of the test's own system";
    }
    struct Link {
        std::string name;
        std::string target;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;  // made in this order
        std::string given;        // the name the run is given
        std::string shownBackup;  // relative to the folder, or absolute with "/" first
    };
    ScratchDir probe;
    const Case cases[] = {
        {"relative, to another folder", {{"link.puf", "real/w.puf"}}, "link.puf", "real/w.puf.bak"},
        {"absolute", {{"link.puf", "@/real/w.puf"}}, "link.puf", "@/real/w.puf.bak"},
        {"a chain through a third folder",
         {{"links/eins.puf", "../real/w.puf"}, {"zwei.puf", "links/eins.puf"}},
         "zwei.puf",
         "links/../real/w.puf.bak"},
    };
    const std::string damaged = Example("wrong-len.puf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto resolve = [&](std::string text) {
            return text.starts_with("@") ? dir.path() + text.substr(1) : text;
        };
        fs::create_directory(dir.path() + "/real");
        fs::create_directory(dir.path() + "/links");
        dir.Write("real/w.puf", damaged);
        for (const Link& link : c.links) {
            ASSERT_EQ(symlink(resolve(link.target).c_str(), (dir.path() + "/" + link.name).c_str()),
                      0);
        }
        ToolResult r = RunTool({"-r", "-y", c.given}, {.workingDirectory = dir.path()});
        EXPECT_TRUE(
            r.out.ends_with(Proposal({200, 3, 1, 0}, resolve(c.shownBackup)) + "j\r\n" + kRepaired))
            << r.out;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(ReadFileBytes(dir.path() + "/real/w.puf"), Example("sound.puf"));
        EXPECT_EQ(ReadFileBytes(dir.path() + "/real/w.puf.bak"), damaged);
        EXPECT_EQ(Names(dir.path() + "/real"), (std::vector<std::string>{"w.puf", "w.puf.bak"}));
        for (const Link& link : c.links) {
            const std::string path = dir.path() + "/" + link.name;
            EXPECT_TRUE(fs::is_symlink(path)) << link.name;
            EXPECT_EQ(fs::read_symlink(path).string(), resolve(link.target));
        }
    }
}

// A FIFO put under the name while the question waits is a changed buffer,
// found without opening it: a process waiting to read from it stays waiting.
TEST(Repair, FifoPutUnderTheNameWhileAskingIsAChange) {
    if (WindowsProgram()) {
        GTEST_SKIP() << "FIFOs of the test's own system";
    }
    ScratchDir dir;
    const std::string path = dir.Write(kBuffer, Example("corrupt.puf"));
    ToolSession session(ToolCommand({"-r", kBuffer}), {.workingDirectory = dir.path()});
    ASSERT_TRUE(session.WaitForOutput("reparieren (j/n)? ", 30)) << session.out();
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        const int fd = open(path.c_str(), O_RDONLY);  // waits for a writer
        _exit(fd >= 0 ? 0 : 1);
    }
    ASSERT_GT(reader, 0);
    EXPECT_TRUE(session.Send("j\r\n"));
    ToolResult r = session.Finish(30);
    EXPECT_TRUE(r.out.ends_with("(j/n)? " + kChanged)) << r.out;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Names(dir.path()), kOnlyTheBuffer);
    // An open of the FIFO for writing would have let the reader go on.
    usleep(200 * 1000);
    EXPECT_EQ(waitpid(reader, nullptr, WNOHANG), 0) << "the waiting reader was released";
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
}

// With --yes the answer is not read, so standard input that is the buffer is
// let go of and is no other opener that keeps the guard from the buffer.
TEST(Repair, StandardInputThatIsTheBufferWithYes) {
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    if (launcher != nullptr && *launcher != 0) {
        GTEST_SKIP() << "a launcher stands between the shell's redirection and the binary";
    }
    ScratchDir dir;
    const std::string path = dir.Write(kBuffer, Example("corrupt.puf"));
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" < puffer.puf", "sh"};
    for (const std::string& word : ToolCommand({"-r", "-y", kBuffer})) {
        command.push_back(word);
    }
    ToolResult r = RunCommand(command, {.workingDirectory = dir.path(), .timeoutSeconds = 30});
    EXPECT_TRUE(r.out.ends_with(Proposal({200, 3, 1, 0}, kBackup) + "j\r\n" + kRepaired)) << r.out;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(path), Example("sound.puf"));
    EXPECT_EQ(Names(dir.path()), kBufferAndBackup);
}

}  // namespace
}  // namespace puftest::testing
