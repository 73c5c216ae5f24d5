// Every system call the tool makes on its console and on the buffer file is
// made to fail in turn, in each main scenario and in both console modes
// (block writing into a pipe, and statement-wise writing as on a terminal).
// The calls come from a counting run of the real binary, never from a list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <signal.h>
#include <sys/xattr.h>

#include "buffers.h"
#include "reliability_support.h"
#include "tool_runner.h"

namespace puftest::testing {
namespace {

const char* const kBufferName = "puffer.puf";

// Bytes that reached standard output before the given point of the run.
std::size_t WrittenBefore(const std::vector<Call>& calls, long sequence) {
    std::size_t bytes = 0;
    for (const Call& call : calls) {
        if (call.sequence < sequence && call.kind == "write" && call.fd == 1 && !call.failed) {
            bytes += static_cast<std::size_t>(call.value);
        }
    }
    return bytes;
}

struct Variant {
    int error;         // injected errno
    const char* mode;  // "fail", "zero" or "full"
    int exitCode;      // what the run must end with
    bool withReport;   // whether the report can still be written
};

// Per kind of call: the errors injected. A full disk turns into 101.
const std::map<std::string, std::vector<Variant>> kVariants = {
    {"open", {{EACCES, "fail", EACCES, true}, {EIO, "fail", EIO, true}}},
    {"fstat", {{EIO, "fail", EIO, true}, {EOVERFLOW, "fail", EOVERFLOW, true}}},
    {"pread", {{EIO, "fail", EIO, true}, {EOVERFLOW, "fail", EOVERFLOW, true}}},
    {"read", {{EIO, "fail", EIO, true}, {EBADF, "fail", EBADF, true}}},
    {"write",
     {{ENOSPC, "fail", 101, true},
      {EIO, "fail", EIO, true},
      {EPIPE, "fail", EPIPE, true},
      {0, "zero", 101, true},
      {ENOSPC, "full", 101, false}}},
    {"ftruncate", {{EIO, "fail", EIO, true}, {EFBIG, "fail", EFBIG, true}}},
    {"fsync", {{EIO, "fail", EIO, true}, {EROFS, "fail", EROFS, true}}},
    {"close", {{EIO, "fail", EIO, true}, {EDQUOT, "fail", EDQUOT, true}}},
    {"poll", {{ENOMEM, "fail", ENOMEM, true}}},
    {"fcntl", {{EBADF, "fail", EBADF, true}, {EIO, "fail", EIO, true}}},
    {"stat", {{EIO, "fail", EIO, true}, {EACCES, "fail", EACCES, true}}},
    {"lstat", {{EIO, "fail", EIO, true}, {EACCES, "fail", EACCES, true}}},
    {"rename", {{EIO, "fail", EIO, true}, {EACCES, "fail", EACCES, true}}},
    // EPERM, EXDEV and ENOTSUP say the file system has no hard links: the
    // backup is then a copy (a case of its own below).
    {"link", {{EIO, "fail", EIO, true}, {EACCES, "fail", EACCES, true}}},
    {"unlink", {{EIO, "fail", EIO, true}}},
    {"fchmod", {{EIO, "fail", EIO, true}, {EROFS, "fail", EROFS, true}}},
    // EPERM is no failure here: a user may not give a file away.
    {"fchown", {{EIO, "fail", EIO, true}, {EROFS, "fail", EROFS, true}}},
    // Attributes that cannot be listed, read or set end the repair: the
    // buffer would lose its ACL. Not readable (EACCES) is passed over.
    {"flistxattr", {{EIO, "fail", EIO, true}, {E2BIG, "fail", E2BIG, true}}},
    {"fgetxattr", {{EIO, "fail", EIO, true}, {ERANGE, "fail", ERANGE, true}}},
    {"fsetxattr",
     {{EIO, "fail", EIO, true}, {ENOTSUP, "fail", ENOTSUP, true}, {EPERM, "fail", EPERM, true}}},
    {"fremovexattr", {{EIO, "fail", EIO, true}}},
};

// Calls the tool must never make: no positioning (the buffer is read with
// positioned reads), no writing besides standard output.
const std::vector<std::string> kNeverMade = {"seek", "pwrite"};

struct Scenario {
    std::string name;
    std::string bytes;
    std::string input;
    int64_t cutAt = -1;      // where "j" cuts the file; -1: never cut
    bool blockOnly = false;  // statement-wise it only repeats the counter writes of "sound"
    // A repair (--repair): what the buffer holds once it is done; the change
    // is then the rename, and the backup holds the original.
    std::string repaired;
    bool repair() const { return !repaired.empty(); }
    // PUFTEST_FAULT_* entries of every run with the library (a file system
    // without hard links), and a user attribute on the buffer.
    std::vector<std::string> env = {};
    bool attribute = false;
};

const char* const kBackupName = "puffer.puf.bak";

void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.name;
}

std::string Many(int count) {
    LaidBuffer buffer{Format::Zerberus, {}};
    for (int i = 0; i < count; ++i) {
        buffer.messages.push_back(ZbLaid(i % 100, "x"));
    }
    return buffer.Bytes();
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> list;
    LaidBuffer sound{Format::ZConnect, {}};
    for (int i = 1; i <= 25; ++i) {
        // Bodies larger than the read-ahead block make the walk jump.
        sound.messages.push_back(ZcLaid(i, std::string(i % 5 == 0 ? 70000 : 300, 'b')));
    }
    list.push_back({"sound", sound.Bytes(), "j\r\n"});

    LaidBuffer corrupt{Format::Zerberus, {}};
    for (int i = 1; i <= 12; ++i) {
        corrupt.messages.push_back(ZbLaid(i, "Inhalt\r\n"));
    }
    // A whole length line that is no number.
    list.push_back({"corrupt",
                    corrupt.Bytes() + "A\r\nB\r\nC\r\n9612312359\r\nbox.zer\r\nmid@point\r\nT\r\n" +
                        "zw\x94lf\r\nRest",
                    "j\r\n"});

    LaidBuffer incomplete{Format::ZConnect, {}};
    for (int i = 1; i <= 12; ++i) {
        incomplete.messages.push_back(
            ZcLaid(i, "Text der Nachricht " + std::to_string(i) + "\r\n"));
    }
    std::string whole = incomplete.Bytes();
    const std::size_t lastStart = incomplete.Starts()[11];
    std::string torn = whole.substr(0, whole.size() - 10);
    list.push_back({"incomplete-j", torn, "j\r\n", static_cast<int64_t>(lastStart)});
    list.push_back({"incomplete-n", torn, "n\r\n"});
    list.push_back({"empty", "abc\r\n", "j\r\n"});
    // More than one console block when standard output is not a terminal.
    list.push_back({"many", Many(4200), "j\r\n", -1, true});

    // The second message's length is wrong (450 for 12 bytes): repaired into
    // the three sound messages.
    const std::string sound3 = Samples(Format::ZConnect, 1, 3);
    const std::string wrongLength = Sample(Format::ZConnect, 1) +
                                    Declared(Format::ZConnect, 2, "450", "Hallo Welt\r\n") +
                                    Sample(Format::ZConnect, 3);
    list.push_back({"repair", wrongLength, "j\r\n", -1, false, sound3});
    // The backup a copy, the buffer with a user attribute that both new
    // files get.
    list.push_back({"repair-copy",
                    wrongLength,
                    "j\r\n",
                    -1,
                    false,
                    sound3,
                    {"PUFTEST_FAULT_NO_LINKS=" + std::to_string(EXDEV)},
                    true});
    return list;
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        library_ = std::getenv("PUFTEST_FAULT_LIBRARY") != nullptr
                       ? std::getenv("PUFTEST_FAULT_LIBRARY")
                       : "";
        if (std::getenv("PUFTEST_LAUNCHER") != nullptr && *std::getenv("PUFTEST_LAUNCHER") != 0) {
            GTEST_SKIP() << "a launcher runs the binary; LD_PRELOAD would not reach it";
        }
        ASSERT_FALSE(library_.empty()) << "PUFTEST_FAULT_LIBRARY is not set";
    }

    std::string Path() const { return dir_.path() + "/" + kBufferName; }
    std::string LogPath() const { return dir_.path() + "/calls.log"; }

    // One run on a fresh copy of the buffer; `fault` holds the extra
    // PUFTEST_FAULT_* entries, empty for a counting run.
    ToolResult Run(bool tty, const std::vector<std::string>& fault, bool preload = true) {
        dir_.Write(kBufferName, GetParam().bytes);
        if (GetParam().attribute) {
            // Where the file system has none, the run simply has none to copy.
            setxattr(Path().c_str(), "user.puftest", "wert", 4, 0);
        }
        std::remove(LogPath().c_str());
        std::remove((dir_.path() + "/" + kBackupName).c_str());
        ToolOptions options{
            .input = GetParam().input, .workingDirectory = dir_.path(), .timeoutSeconds = 20};
        if (preload) {
            options.env = {"LD_PRELOAD=" + library_,
                           "PUFTEST_FAULT_FILE=" + std::string(kBufferName),
                           "PUFTEST_FAULT_LOG=" + LogPath(),
                           std::string("PUFTEST_FAULT_TTY=") + (tty ? "1" : "0"),
                           // a sanitizer build must accept a library loaded before its runtime
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
            options.env.insert(options.env.end(), fault.begin(), fault.end());
            options.env.insert(options.env.end(), GetParam().env.begin(), GetParam().env.end());
        }
        if (GetParam().repair()) {
            return RunTool({"--repair", kBufferName}, options);
        }
        return RunTool({kBufferName}, options);
    }

    // The names in the folder besides the call log, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (entry.path().filename() != "calls.log") {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string library_;
    ScratchDir dir_;
};

// What the counting runs tell about one call before it is made to fail.
struct Role {
    // The read-only open of format detection (the open itself, its type
    // query or the change of its flags): the one failure reported as a
    // missing file.
    bool detectionOpen = false;
    int detectionFd = -1;
    // Asking whether standard output is a terminal, and waiting for input
    // before the read that is itself tested, only prepare a console
    // operation: going on without them (block writing; reading at once)
    // loses nothing, so either that or a run-time error is right.
    bool preparation = false;
    // A failed query or flag change inside an open, or a failed sync of a
    // folder opened for it: the descriptor is given back before the failure
    // is reported.
    bool releasesFd = false;
    bool afterCut = false;     // the file is already cut when it fails
    bool afterAnswer = false;  // a file call of the removal, after "Nachricht entfernen.. "
    std::size_t before = 0;    // console text the tool had produced before the call
};

Role RoleOf(const Call& target, const std::vector<Call>& calls,
            const std::vector<Call>& statementWise) {
    Role role;
    const Call* firstOpen = Find(calls, "open", 1);
    const Call* firstClose = Find(calls, "close", 1);
    // The change: the cut, or the rename that puts the repaired buffer in place.
    const Call* truncate = Find(calls, "ftruncate", 1);
    for (const Call& call : calls) {
        if (truncate == nullptr && call.kind == "rename" && call.name == kBufferName) {
            truncate = &call;
        }
    }
    role.detectionFd = firstOpen != nullptr ? static_cast<int>(firstOpen->value) : -1;
    // The open's look at what the name leads to is the stat right before it.
    const Call* lookBeforeOpen = nullptr;
    for (const Call& call : calls) {
        if (call.kind == "stat" && firstOpen != nullptr && call.sequence < firstOpen->sequence) {
            lookBeforeOpen = &call;
        }
    }
    role.detectionOpen =
        (target.kind == "open" && target.number == 1) ||
        (lookBeforeOpen != nullptr && target.kind == "stat" &&
         target.number == lookBeforeOpen->number) ||
        ((target.kind == "fstat" || target.kind == "fcntl") && target.fd == role.detectionFd &&
         firstClose != nullptr && target.sequence < firstClose->sequence);
    role.releasesFd =
        (target.kind == "fstat" || target.kind == "fcntl" || target.kind == "fsync") &&
        target.fd > 2;
    // Also the look at the buffer's name before anything is opened, which
    // only asks whether standard output is that file: not knowing, the run
    // goes on as for any other output.
    // And a create that met a name taken already (the repair's own new file):
    // whatever the error, the next name is tried.
    role.preparation =
        (target.kind == "fstat" && target.fd == 1) || target.kind == "poll" ||
        (target.kind == "stat" && firstOpen != nullptr && target.sequence < firstOpen->sequence) ||
        (target.kind == "open" && target.failed && target.value == EEXIST);
    role.afterCut = truncate != nullptr && target.sequence > truncate->sequence;
    long lastRead = 0;
    for (const Call& call : calls) {
        lastRead = call.kind == "read" ? call.sequence : lastRead;
    }
    role.afterAnswer = lastRead != 0 && target.sequence > lastRead && target.kind != "write";
    if (target.kind == "write") {
        // Also for the repair's own file: all text was written out before it.
        role.before = WrittenBefore(calls, target.sequence);
    } else {
        // Written at once on a terminal: the statement-wise run shows how
        // much text there was, in either console mode.
        const Call* same = Find(statementWise, target.kind, target.number);
        role.before = same != nullptr ? WrittenBefore(statementWise, same->sequence) : 0;
    }
    return role;
}

// A file number of FFFF would mean a source file missing from the tool's table.
const std::regex kReport("Runtime error ([0-9]{3}) at (?!FFFF)[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

// The calls after the failed one: only writes to standard output (pending
// text and the report), and the release of the descriptor the failed call was
// made on.
void ExpectNothingAfter(const std::vector<Call>& seen, const Call& target, const Role& role,
                        bool failed) {
    auto at = std::find_if(seen.begin(), seen.end(), [&](const Call& c) {
        return c.kind == target.kind && c.number == target.number;
    });
    ASSERT_NE(at, seen.end()) << "the chosen call was never made";
    if (failed) {
        EXPECT_TRUE(at->failed);
    }
    int writes = 0;
    for (++at; at != seen.end(); ++at) {
        if (at->kind == "write" && at->fd == 1) {
            ++writes;
        } else if (at->kind == "unlink" && !role.afterCut) {
            // A repair removes what it made before the rename.
        } else if (at->kind == "lstat" && target.kind == "open") {
            // Whether a name the repair could not make was taken already.
        } else if (at->kind == "write" && at->fd == target.fd && target.kind == "write") {
            // The rest of a write that stored half.
        } else if (!((role.detectionOpen || role.releasesFd) && at->kind == "close" &&
                     at->fd == target.fd)) {
            ADD_FAILURE() << "after the failure: " << at->kind << " #" << at->number;
        }
    }
    EXPECT_LE(writes, 2) << "more than the pending text and the report";
}

TEST_P(FaultInjection, EveryCallFailsInTurn) {
    const Scenario& scenario = GetParam();
    const std::string original = scenario.bytes;
    const std::string cut = scenario.repair() ? scenario.repaired
                            : scenario.cutAt >= 0
                                ? original.substr(0, static_cast<std::size_t>(scenario.cutAt))
                                : original;
    const std::vector<std::string> onlyBuffer = {kBufferName};
    const std::vector<std::string> withBackup = {kBufferName, kBackupName};

    // The plain run is the reference; the library alone must change nothing.
    ToolResult clean = Run(false, {}, false);
    ASSERT_EQ(clean.err, "");
    ASSERT_EQ(ReadFileBytes(Path()), cut);
    std::map<bool, std::vector<Call>> counted;
    for (bool tty : {false, true}) {
        ToolResult r = Run(tty, {});
        EXPECT_EQ(r.exitCode, clean.exitCode);
        EXPECT_EQ(r.out, clean.out) << (tty ? "statement-wise" : "block") << " console";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(Path()), cut);
        counted[tty] = ReadCalls(LogPath());
        ASSERT_FALSE(counted[tty].empty()) << "the library saw no call";
    }

    const std::string missing = "\r\n\r\nDatei nicht vorhanden: " + Upper(kBufferName) + "\r\n";
    for (bool tty : {false, true}) {
        if (tty && scenario.blockOnly) {
            continue;
        }
        const std::vector<Call>& calls = counted[tty];
        const char* mode = tty ? "statement-wise" : "block";
        std::map<std::string, long> perKind;
        for (const Call& call : calls) {
            perKind[call.kind] = std::max(perKind[call.kind], call.number);
            // A repair writes its new file; nothing else is written but the console.
            EXPECT_FALSE(call.kind == "write" && call.fd != 1 && !scenario.repair())
                << "write to descriptor " << call.fd;
            EXPECT_FALSE(call.kind == "read" && call.fd != 0) << "read from descriptor " << call.fd;
        }
        for (const std::string& kind : kNeverMade) {
            EXPECT_EQ(perKind.count(kind), 0u) << kind << " calls made";
        }
        EXPECT_EQ(Find(calls, "ftruncate", 1) != nullptr, scenario.cutAt >= 0);
        EXPECT_EQ(Find(calls, "rename", 1) != nullptr, scenario.repair());

        int runs = 0;
        std::set<std::string> passedOver;
        for (const auto& [kind, count] : perKind) {
            auto variants = kVariants.find(kind);
            ASSERT_NE(variants, kVariants.end()) << "no errors chosen for " << kind;
            for (long number = 1; number <= count; ++number) {
                const Call* target = Find(calls, kind, number);
                ASSERT_NE(target, nullptr);
                const Role role = RoleOf(*target, calls, counted[true]);
                for (const Variant& variant : variants->second) {
                    ++runs;
                    SCOPED_TRACE(scenario.name + ", " + mode + " console, " + kind + " #" +
                                 std::to_string(number) + " fails (" + variant.mode + ", " +
                                 std::to_string(variant.error) + ")");
                    ToolResult r = Run(tty, {"PUFTEST_FAULT_KIND=" + kind,
                                             "PUFTEST_FAULT_AT=" + std::to_string(number),
                                             "PUFTEST_FAULT_ERRNO=" + std::to_string(variant.error),
                                             std::string("PUFTEST_FAULT_MODE=") + variant.mode});
                    const std::string after = ReadFileBytes(Path());
                    EXPECT_EQ(r.signal, 0);
                    EXPECT_EQ(r.err, "");
                    if (role.preparation && r.exitCode == clean.exitCode && r.out == clean.out) {
                        EXPECT_EQ(after, cut);
                        passedOver.insert(kind + " #" + std::to_string(number) +
                                          (kind == "fstat" ? " (standard output)" : ""));
                        continue;
                    }
                    ExpectNothingAfter(ReadCalls(LogPath()), *target, role,
                                       std::string(variant.mode) == "fail");
                    if (role.detectionOpen) {
                        EXPECT_EQ(r.exitCode, 1);
                        EXPECT_EQ(r.out, missing);
                        EXPECT_EQ(after, original);
                        continue;
                    }
                    EXPECT_NE(r.exitCode, 0);
                    EXPECT_EQ(r.exitCode, variant.exitCode);
                    EXPECT_EQ(after, role.afterCut ? cut : original);
                    if (scenario.repair()) {
                        // Before the rename nothing the repair made is left;
                        // after it the original is the backup.
                        EXPECT_EQ(Names(), role.afterCut ? withBackup : onlyBuffer);
                        if (role.afterCut) {
                            EXPECT_EQ(ReadFileBytes(dir_.path() + "/" + kBackupName), original);
                        }
                    }
                    if (!variant.withReport) {
                        // The disk filled up in the middle of a write: half of
                        // it arrived, then not even the report fits.
                        const std::size_t half =
                            target->fd == 1 ? static_cast<std::size_t>(target->size) / 2 : 0;
                        EXPECT_EQ(r.out, clean.out.substr(0, role.before + half));
                        continue;
                    }
                    ASSERT_GE(r.out.size(), role.before);
                    EXPECT_EQ(r.out.substr(0, role.before), clean.out.substr(0, role.before));
                    std::smatch match;
                    const std::string tail = r.out.substr(role.before);
                    EXPECT_TRUE(std::regex_match(tail, match, kReport))
                        << "after the text: " << tail;
                    if (!match.empty()) {
                        EXPECT_EQ(std::stoi(match[1].str()), variant.exitCode);
                    }
                    if (role.afterAnswer) {
                        EXPECT_TRUE(r.out.substr(0, role.before)
                                        .ends_with(scenario.repair() ? "Puffer reparieren.. "
                                                                     : "Nachricht entfernen.. "));
                    }
                }
            }
        }
        std::string table;
        for (const auto& [kind, count] : perKind) {
            table += " " + kind + " " + std::to_string(count);
        }
        std::string quiet;
        for (const std::string& call : passedOver) {
            quiet += " " + call + ";";
        }
        std::printf("[calls] %-13s %-14s:%s; %d failing runs%s%s\n", scenario.name.c_str(), mode,
                    table.c_str(), runs, quiet.empty() ? "" : "; gone on without:", quiet.c_str());
    }
}

// A run of --repair --yes on the damaged buffer with the library loaded and
// the given PUFTEST_FAULT_* entries; empty when the library cannot reach the
// binary.
struct RepairRun {
    ToolResult result;
    std::string damaged;
    std::string sound;
};

bool PreloadReaches() {
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    return std::getenv("PUFTEST_FAULT_LIBRARY") != nullptr &&
           (launcher == nullptr || *launcher == 0);
}

RepairRun RunRepair(const ScratchDir& dir, const std::vector<std::string>& fault) {
    RepairRun run;
    run.sound = Samples(Format::ZConnect, 1, 3);
    run.damaged = Sample(Format::ZConnect, 1) +
                  Declared(Format::ZConnect, 2, "450", "Hallo Welt\r\n") +
                  Sample(Format::ZConnect, 3);
    dir.Write(kBufferName, run.damaged);
    ToolOptions options{.workingDirectory = dir.path(), .timeoutSeconds = 20};
    options.env = {"LD_PRELOAD=" + std::string(std::getenv("PUFTEST_FAULT_LIBRARY")),
                   "PUFTEST_FAULT_FILE=" + std::string(kBufferName),
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    options.env.insert(options.env.end(), fault.begin(), fault.end());
    run.result = RunTool({"--repair", "--yes", kBufferName}, options);
    return run;
}

// Where the file system has no hard links, the backup is a copy of the
// original: its own file, the same bytes.
TEST(FaultInjectionRepair, NoHardLinksMakesTheBackupACopy) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    for (int error : {EPERM, EXDEV, ENOTSUP}) {
        SCOPED_TRACE(error);
        ScratchDir dir;
        const RepairRun run = RunRepair(dir, {"PUFTEST_FAULT_KIND=link", "PUFTEST_FAULT_AT=1",
                                              "PUFTEST_FAULT_ERRNO=" + std::to_string(error)});
        EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
        EXPECT_TRUE(run.result.out.ends_with("Puffer ist jetzt wieder lesbar.\r\n"));
        const std::string buffer = dir.path() + "/" + kBufferName;
        const std::string backup = dir.path() + "/" + kBackupName;
        EXPECT_EQ(ReadFileBytes(buffer), run.sound);
        EXPECT_EQ(ReadFileBytes(backup), run.damaged);
        EXPECT_FALSE(std::filesystem::equivalent(buffer, backup));
        EXPECT_EQ(std::filesystem::hard_link_count(backup), 1u) << "the backup is a link";
    }
}

// The two ways a backup is made: a hard link, and a copy where the file
// system has no hard links.
struct BackupPath {
    const char* name;
    std::vector<std::string> env;
};
const BackupPath kBackupPaths[] = {
    {"hard link", {}},
    {"copy", {"PUFTEST_FAULT_NO_LINKS=" + std::to_string(EXDEV)}},
};

// The calls of a repair that is left to run, as the library logs them.
std::vector<Call> CountedRepair(const ScratchDir& dir, const BackupPath& path) {
    const std::string log = dir.path() + "/calls.log";
    std::vector<std::string> env = path.env;
    env.push_back("PUFTEST_FAULT_LOG=" + log);
    const RepairRun run = RunRepair(dir, env);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
    std::vector<Call> calls = ReadCalls(log);
    std::remove(log.c_str());
    return calls;
}

// A crash at any call of the repair, staged by killing the process right
// before the call: the buffer's name holds the damaged or the repaired
// buffer, every backup name the whole original, and nothing else is left
// but new files (NAME.neu...).
TEST(FaultInjectionRepair, KilledAtAnyCallNoBackupNameHoldsLessThanTheOriginal) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    for (const BackupPath& path : kBackupPaths) {
        ScratchDir counting;
        const std::vector<Call> calls = CountedRepair(counting, path);
        ASSERT_FALSE(calls.empty());
        int kills = 0;
        for (const Call& target : calls) {
            SCOPED_TRACE(std::string(path.name) + ": killed at " + target.kind + " #" +
                         std::to_string(target.number));
            ScratchDir dir;
            std::vector<std::string> env = path.env;
            env.insert(env.end(), {"PUFTEST_FAULT_KIND=" + target.kind,
                                   "PUFTEST_FAULT_AT=" + std::to_string(target.number),
                                   "PUFTEST_FAULT_MODE=kill"});
            const RepairRun run = RunRepair(dir, env);
            ASSERT_EQ(run.result.signal, SIGKILL) << run.result.out;
            ++kills;
            const std::string buffer = ReadFileBytes(dir.path() + "/" + kBufferName);
            EXPECT_TRUE(buffer == run.damaged || buffer == run.sound);
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(kBackupName)) {
                    EXPECT_EQ(ReadFileBytes(entry.path().string()), run.damaged) << name;
                } else if (name != kBufferName) {
                    EXPECT_TRUE(name.starts_with(std::string(kBufferName) + ".neu")) << name;
                }
            }
        }
        std::printf("[kill] %s: %d runs killed, one at each call\n", path.name, kills);
    }
}

// The calls that make a repair durable, in their order: the new file synced
// before the rename; a copied backup synced before it takes the backup's
// name; the folder synced after the backup has its name and before the
// rename (a file system may keep the rename and lose the link), and again
// after the rename.
TEST(FaultInjectionRepair, SyncsComeInTheOrderThatKeepsTheBackup) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    for (const BackupPath& path : kBackupPaths) {
        SCOPED_TRACE(path.name);
        ScratchDir dir;
        const std::vector<Call> calls = CountedRepair(dir, path);
        // What each descriptor was opened on when a call was made on it.
        std::map<int, std::string> opened;
        std::vector<std::string> steps;
        for (const Call& call : calls) {
            if (call.kind == "open" && !call.failed) {
                opened[static_cast<int>(call.value)] = call.name;
            } else if (call.kind == "fsync") {
                const std::string& what = opened[call.fd];
                steps.push_back("fsync " + (what == "." ? std::string("folder") : what));
            } else if ((call.kind == "link" || call.kind == "rename") && !call.failed) {
                steps.push_back(call.kind + " " + call.name);
            }
        }
        const std::vector<std::string> linked = {"fsync puffer.puf.neu", "link puffer.puf.bak",
                                                 "fsync folder", "rename puffer.puf",
                                                 "fsync folder"};
        const std::vector<std::string> copied = {"fsync puffer.puf.neu",  "fsync puffer.puf.neu1",
                                                 "rename puffer.puf.bak", "fsync folder",
                                                 "rename puffer.puf",     "fsync folder"};
        EXPECT_EQ(steps, path.env.empty() ? linked : copied);
    }
}

// The rename fails, and so does the removal of the new file: the buffer is
// as it was, the report is the rename's, and only the new file is left,
// named in a line after the report.
TEST(FaultInjectionRepair, FailedRemovalAfterAFailedRenameLeavesOnlyTheNewFile) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    ScratchDir dir;
    const RepairRun run = RunRepair(
        dir, {"PUFTEST_FAULT_KIND=rename", "PUFTEST_FAULT_AT=1", "PUFTEST_FAULT_ALSO=unlink:1"});
    EXPECT_EQ(run.result.exitCode, EIO);
    EXPECT_NE(run.result.out.find("Puffer reparieren.. Runtime error 005 at "), std::string::npos)
        << run.result.out;
    EXPECT_TRUE(run.result.out.ends_with(".\r\n\r\nNicht entfernt: puffer.puf.neu\r\n"))
        << run.result.out;
    EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBufferName), run.damaged);
    EXPECT_EQ(ReadFileBytes(dir.path() + "/puffer.puf.neu"), run.sound);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + kBackupName));
}

// The buffer shrinks while the repair copies it (the plan was made, the new
// file half written): the repair is refused as for any change, and nothing
// it made is left. The last read is the copy's last piece.
TEST(FaultInjectionRepair, FileShrinkingUnderTheCopyIsRefused) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    ScratchDir dir;
    const std::string log = dir.path() + "/calls.log";
    RepairRun counted = RunRepair(dir, {"PUFTEST_FAULT_LOG=" + log});
    ASSERT_EQ(counted.result.exitCode, 0) << counted.result.out;
    long lastRead = 0;
    for (const Call& call : ReadCalls(log)) {
        lastRead = call.kind == "pread" ? call.number : lastRead;
    }
    ASSERT_GT(lastRead, 0);
    std::filesystem::remove(log);
    std::filesystem::remove(dir.path() + "/" + kBackupName);
    const RepairRun run =
        RunRepair(dir, {"PUFTEST_FAULT_KIND=pread", "PUFTEST_FAULT_AT=" + std::to_string(lastRead),
                        "PUFTEST_FAULT_MODE=shrink"});
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_TRUE(run.result.out.ends_with(
        "Puffer reparieren.. \r\nPuffer wurde inzwischen ver\x84ndert, nichts entfernt.\x07\r\n"))
        << run.result.out;
    const std::string now = ReadFileBytes(dir.path() + "/" + kBufferName);
    EXPECT_LT(now.size(), run.damaged.size());
    EXPECT_EQ(now, run.damaged.substr(0, now.size()));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{kBufferName});
}

// A run under the preload library that logs every call into `log` and
// makes none fail.
ToolOptions LoggingOptions(const ScratchDir& dir, const std::string& log) {
    ToolOptions options{.workingDirectory = dir.path(), .timeoutSeconds = 20};
    options.env = {"LD_PRELOAD=" + std::string(std::getenv("PUFTEST_FAULT_LIBRARY")),
                   "PUFTEST_FAULT_FILE=" + std::string(kBufferName), "PUFTEST_FAULT_LOG=" + log,
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    return options;
}

// A repair of small messages with damage in the middle reads in blocks: the
// plan's walks read a 128 KiB block at a time wherever they go on after the
// correction, as the check does, and the kept messages on either side of it
// are copied as two ranges, in large pieces. A read per message would be
// thousands.
TEST(FaultInjectionRepair, SmallMessagesAreReadInBlocks) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    constexpr int kMessages = 4000;
    for (Format format : {Format::ZConnect, Format::Zerberus}) {
        SCOPED_TRACE(format == Format::ZConnect ? "ZCONNECT" : "Zerberus");
        std::string damaged;
        std::string sound;
        for (int i = 1; i <= kMessages; ++i) {
            const std::string body = "Nachricht " + std::to_string(i) + "\r\n";
            const std::string message = Sample(format, i % 90 + 1, body);
            sound += message;
            damaged += i == kMessages / 2 ? Declared(format, i % 90 + 1, "6x", body) : message;
        }
        ScratchDir dir;
        const std::string path = dir.Write(kBufferName, damaged);
        const std::string log = dir.path() + "/calls.log";
        const ToolOptions options = LoggingOptions(dir, log);
        const ToolResult r = RunTool({"--repair", "--yes", kBufferName}, options);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        ASSERT_EQ(ReadFileBytes(path), sound);
        long reads = 0;
        for (const Call& call : ReadCalls(log)) {
            reads += call.kind == "pread" ? 1 : 0;
        }
        // Five passes at most (the check, the plan shown, the format check of
        // the repaired bytes, which reads to their first empty line, here to
        // their end, the plan under the guard, the copy), each a read per
        // block of the tool's (128 KiB; the copy's pieces are larger), and a
        // few reads around the correction.
        const long blocks = static_cast<long>(damaged.size() / (128 * 1024)) + 1;
        EXPECT_LE(reads, 5 * blocks + 12) << damaged.size() << " bytes";
    }
}

// Behind a large body the walk reads only the header it jumped to. Small
// bodies after it must not each cost a read of their own: a start a short way
// past what was read last fetches a whole read-ahead block, which the next
// messages share. Each read of the buffer is counted.
TEST(FaultInjectionReads, SmallMessagesBehindALargeBodyShareTheirReads) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    constexpr std::size_t kBlock = 128 * 1024;  // the tool's read-ahead block
    constexpr int kSmall = 300;
    for (Format format : {Format::ZConnect, Format::Zerberus}) {
        SCOPED_TRACE(FormatName(format));
        // The small bodies reach past the header window read at each start,
        // but by less than 4 KiB. An empty line in the first body ends what
        // detection reads.
        LaidBuffer buffer{format, {}};
        const auto laid = format == Format::ZConnect ? ZcLaid : ZbLaid;
        buffer.messages.push_back(laid(1, "Hallo\r\n\r\n" + std::string(200000, 'b')));
        for (int i = 0; i < kSmall; ++i) {
            buffer.messages.push_back(laid(2 + i % 90, std::string(4000, 's')));
        }
        const std::string bytes = buffer.Bytes();
        const std::size_t smallBytes = bytes.size() - buffer.messages.front().bytes.size();
        ScratchDir dir;
        dir.Write(kBufferName, bytes);
        const std::string log = dir.path() + "/calls.log";
        const ToolOptions options = LoggingOptions(dir, log);
        const ToolResult r = RunTool({kBufferName}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with("Pufferdatei ist ok.\r\n")) << r.out;
        long reads = 0;
        for (const Call& call : ReadCalls(log)) {
            reads += call.kind == "pread" && call.fd > 2 ? 1 : 0;
        }
        // One read per block of the small messages, and a few for detection,
        // the first header and the jump (22 in all); a read per message would
        // be more than 300. No block holds more, so fewer cannot be.
        EXPECT_LE(reads, static_cast<long>(smallBytes / kBlock) + 6);
        EXPECT_GE(reads, static_cast<long>(smallBytes / kBlock));
    }
}

// Output into a pipe or a file is collected and written in blocks. Each write
// must end between two updates of the count: a run ended between writes (on
// Windows, Ctrl-C ends a write that waits on a pipe at once) must not leave
// an update cut in two.
TEST(FaultInjectionWrites, EveryWriteOfTheCountEndsBetweenUpdates) {
    if (!PreloadReaches()) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    // 20,000 messages: 2,000 updates of ten bytes, several blocks of output.
    LaidBuffer buffer{Format::Zerberus, {}};
    for (int i = 0; i < 20000; ++i) {
        buffer.messages.push_back(ZbLaid(1 + i % 90, "x"));
    }
    ScratchDir dir;
    dir.Write(kBufferName, buffer.Bytes());
    const std::string log = dir.path() + "/calls.log";
    const ToolOptions options = LoggingOptions(dir, log);
    const ToolResult r = RunTool({kBufferName}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    long long written = 0;
    int writes = 0;
    for (const Call& call : ReadCalls(log)) {
        if (call.kind != "write" || call.fd != 1 || call.failed) {
            continue;
        }
        written += call.value;
        ++writes;
        if (written < static_cast<long long>(r.out.size())) {
            const auto at = static_cast<std::size_t>(written);
            EXPECT_TRUE(r.out[at] == '\b' && r.out[at - 1] != '\b')
                << "write " << writes << " ends inside an update, at byte " << at;
        }
    }
    EXPECT_EQ(written, static_cast<long long>(r.out.size()));
    EXPECT_GE(writes, 4);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjection, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace puftest::testing
