// Every system call the tool makes on its console and on the buffer file is
// made to fail in turn, in each main scenario and in both console modes
// (block writing into a pipe, and statement-wise writing as on a terminal).
// The calls come from a counting run of the real binary, never from a list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "buffers.h"
#include "reliability_support.h"
#include "tool_runner.h"

namespace puftest::testing {
namespace {

const char* const kBufferName = "puffer.puf";

// One logged call, as the preload library writes it.
struct Call {
    long sequence = 0;
    std::string kind;
    long number = 0;  // within its kind, from 1
    int fd = -1;
    long long size = 0;
    bool failed = false;
    long long value = 0;  // the result, or the error number when failed
};

std::vector<Call> ReadCalls(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream stream(path);
    std::string line;
    while (std::getline(stream, line)) {
        std::istringstream fields(line);
        Call call;
        std::string outcome;
        fields >> call.sequence >> call.kind >> call.number >> call.fd >> call.size >> outcome >>
            call.value;
        call.failed = outcome == "fail";
        calls.push_back(call);
    }
    return calls;
}

const Call* Find(const std::vector<Call>& calls, const std::string& kind, long number) {
    for (const Call& call : calls) {
        if (call.kind == kind && call.number == number) {
            return &call;
        }
    }
    return nullptr;
}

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
};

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
        std::remove(LogPath().c_str());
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
        }
        return RunTool({kBufferName}, options);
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
    // A failed query or flag change inside an open: the open gives back the
    // descriptor it got before it reports the failure.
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
    const Call* truncate = Find(calls, "ftruncate", 1);
    role.detectionFd = firstOpen != nullptr ? static_cast<int>(firstOpen->value) : -1;
    role.detectionOpen =
        (target.kind == "open" && target.number == 1) ||
        ((target.kind == "fstat" || target.kind == "fcntl") && target.fd == role.detectionFd &&
         firstClose != nullptr && target.sequence < firstClose->sequence);
    role.releasesFd = (target.kind == "fstat" || target.kind == "fcntl") && target.fd > 2;
    role.preparation = (target.kind == "fstat" && target.fd == 1) || target.kind == "poll";
    role.afterCut = truncate != nullptr && target.sequence > truncate->sequence;
    long lastRead = 0;
    for (const Call& call : calls) {
        lastRead = call.kind == "read" ? call.sequence : lastRead;
    }
    role.afterAnswer = lastRead != 0 && target.sequence > lastRead && target.kind != "write";
    if (target.kind == "write") {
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
    const std::string cut = scenario.cutAt >= 0
                                ? original.substr(0, static_cast<std::size_t>(scenario.cutAt))
                                : original;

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
            EXPECT_FALSE(call.kind == "write" && call.fd != 1) << "write to descriptor " << call.fd;
            EXPECT_FALSE(call.kind == "read" && call.fd != 0) << "read from descriptor " << call.fd;
        }
        for (const std::string& kind : kNeverMade) {
            EXPECT_EQ(perKind.count(kind), 0u) << kind << " calls made";
        }
        EXPECT_EQ(Find(calls, "ftruncate", 1) != nullptr, scenario.cutAt >= 0);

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
                    if (!variant.withReport) {
                        // The disk filled up in the middle of a write: half of
                        // it arrived, then not even the report fits.
                        const std::size_t half = static_cast<std::size_t>(target->size) / 2;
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
                        EXPECT_TRUE(
                            r.out.substr(0, role.before).ends_with("Nachricht entfernen.. "));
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
