// The repair's guard against other programs, staged with the preload library
// at the moments the guard has to see them: a writer that waits on the write
// lease before or after the rename, a new buffer renamed over the name, a
// same-size rewrite on a file system with whole-second times, and another
// run holding the lease at each open of the buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "buffers.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

namespace fs = std::filesystem;

const char* const kBuffer = "puffer.puf";
const char* const kBackup = "puffer.puf.bak";
const std::string kMail = "NEUE POST\r\n";
const std::string kRepairing = "Puffer reparieren.. ";
const std::string kInUse = "\r\nPuffer wird gerade benutzt, nichts entfernt.\x07\r\n";
const std::string kChanged =
    "\r\nPuffer wurde inzwischen ver\x84"
    "ndert, nichts entfernt.\x07\r\n";
const std::string kReadableAgain = "\r\n\r\nPuffer ist jetzt wieder lesbar.\r\n";

// The second message declares 450 bytes for 12: repaired into three sound ones.
std::string Damaged() {
    return Sample(Format::ZConnect, 1) + Declared(Format::ZConnect, 2, "450", "Hallo Welt\r\n") +
           Sample(Format::ZConnect, 3);
}
std::string Sound() {
    return Samples(Format::ZConnect, 1, 3);
}

const char* Library() {
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    if (launcher != nullptr && *launcher != 0) {
        return nullptr;
    }
    return std::getenv("PUFTEST_FAULT_LIBRARY");
}

std::vector<std::string> Preload(const std::vector<std::string>& staging) {
    std::vector<std::string> env = {"LD_PRELOAD=" + std::string(Library()),
                                    "PUFTEST_FAULT_FILE=" + std::string(kBuffer),
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    env.insert(env.end(), staging.begin(), staging.end());
    return env;
}

bool LeasesGranted(const ScratchDir& dir) {
    const std::string probe = dir.Write("probe", "x");
    const int fd = open(probe.c_str(), O_RDWR);
    const bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (fd >= 0) {
        close(fd);
    }
    unlink(probe.c_str());
    return granted;
}

// The staged writer goes on only once the run has let go of the file; what
// it appends arrives a moment after the run ended.
std::string WhenWritten(const std::string& path, const std::string& expected) {
    std::string now = ReadFileBytes(path);
    for (int i = 0; i < 1000 && now != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = ReadFileBytes(path);
    }
    return now;
}

bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Another program acts while "puftest -r -y" repairs: what is under the name
// afterwards, and what is in the backup.
TEST(RepairGuard, AnotherProgramDuringTheRepair) {
    if (Library() == nullptr) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    const std::string damaged = Damaged();
    const std::string arrived = Samples(Format::ZConnect, 4, 5);
    struct Case {
        const char* name;
        std::string staging;
        bool needsLease;
        std::string outEnd;
        int exitCode;
        std::string buffer;  // what the name holds at the end
        std::string backup;  // empty: no backup is left
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // The writer holds the old file; after the refusal it writes into the
        // buffer, which is as it was.
        {"writer waits before the rename",
         "PUFTEST_FAULT_WRITER_WAITS=before",
         true,
         kRepairing + kInUse,
         1,
         damaged + kMail,
         "",
         {"neu.puf", kBuffer}},
        // It began to wait between the last look and the rename: the repair
        // stands, and the mail goes into the backup, which the line names.
        {"writer waits after the rename",
         "PUFTEST_FAULT_WRITER_WAITS=after",
         true,
         kRepairing + kReadableAgain +
             "Achtung: ein anderes Programm schreibt gerade in die alte Datei; neue Post steht "
             "dann in puffer.puf.bak.\r\n",
         1,
         Sound(),
         damaged + kMail,
         {"neu.puf", kBuffer, kBackup}},
        // Another program's new buffer took the name after the backup was
        // linked: it must not be replaced, and nothing the repair made stays.
        {"new buffer renamed over the name",
         "PUFTEST_FAULT_RENAME_AFTER_LINK=neu.puf",
         false,
         kRepairing + kChanged,
         1,
         arrived,
         "",
         {kBuffer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.needsLease && !LeasesGranted(dir)) {
            GTEST_SKIP() << "the file system of " << dir.path() << " grants no write lease";
        }
        dir.Write(kBuffer, damaged);
        dir.Write("neu.puf", arrived);
        ToolResult r = RunTool({"--repair", "--yes", kBuffer},
                               {.env = Preload({c.staging}), .workingDirectory = dir.path()});
        EXPECT_TRUE(r.out.ends_with(c.outEnd)) << r.out;
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(WhenWritten(dir.path() + "/" + kBuffer, c.buffer), c.buffer);
        if (!c.backup.empty()) {
            EXPECT_EQ(WhenWritten(dir.path() + "/" + kBackup, c.backup), c.backup);
        }
        EXPECT_EQ(Names(dir.path()), c.names);
    }
}

// Waits until the clock has just passed a whole second (and a little more,
// since file times come from a coarser clock that lags).
void WaitForSecondStart() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t second = now.tv_sec;
    while (now.tv_sec == second || now.tv_nsec < 30'000'000) {
        usleep(1000);
        clock_gettime(CLOCK_REALTIME, &now);
    }
}

// On a file system that keeps whole seconds, a same-size rewrite while the
// question waits leaves the size and every time as the walk saw them; only
// the plan made again under the guard tells that it is another buffer now.
TEST(RepairGuard, SameSizeRewriteWithOneSecondTimes) {
    if (Library() == nullptr) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    const std::string damaged = Damaged();
    // Now sound, the length blank-padded to the same size: another plan.
    const std::string rewritten = Sample(Format::ZConnect, 1) +
                                  Declared(Format::ZConnect, 2, " 12", "Hallo Welt\r\n") +
                                  Sample(Format::ZConnect, 3);
    ASSERT_EQ(rewritten.size(), damaged.size());
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        ScratchDir dir;
        WaitForSecondStart();
        const std::string path = dir.Write(kBuffer, damaged);
        struct stat seen;
        ASSERT_EQ(stat(path.c_str(), &seen), 0);
        ToolSession session(
            ToolCommand({"-r", kBuffer}),
            {.workingDirectory = dir.path(), .env = Preload({"PUFTEST_FAULT_COARSE_TIMES=1"})});
        ASSERT_TRUE(session.WaitForOutput("reparieren (j/n)? ", 30)) << session.out();
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, rewritten.data(), rewritten.size(), 0),
                  static_cast<ssize_t>(rewritten.size()));
        close(fd);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        sameSecond = after.st_ino == seen.st_ino && after.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                     after.st_ctim.tv_sec == seen.st_ctim.tv_sec;
        EXPECT_TRUE(session.Send("j\r\n"));
        ToolResult r = session.Finish(30);
        if (!sameSecond) {
            continue;  // the second ran out: the times alone told
        }
        EXPECT_TRUE(r.out.ends_with("(j/n)? " + kRepairing + kChanged)) << r.out;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ReadFileBytes(path), rewritten);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{kBuffer});
    }
    EXPECT_TRUE(sameSecond) << "no attempt kept the rewrite within the walk's second";
}

// A second run repairs the same buffer and holds its lease (paused in its
// sync) when this run opens the buffer: at format detection, the walk, the
// plan's read and the guard. Every one of those opens is "Puffer wird gerade
// benutzt". The second run's repair goes on past the opens for reading; the
// guard's open for writing makes it refuse as well, as it does for any
// writer, so that nobody's mail is lost.
TEST(RepairGuard, LeaseOfAnotherRunAtEveryOpen) {
    if (Library() == nullptr) {
        GTEST_SKIP() << "needs the preload library and the binary started directly";
    }
    struct Case {
        const char* name;
        int closesBefore;  // the run's own opens and closes of the buffer before it
        bool otherRepairs;
    };
    const Case cases[] = {
        {"detection", 0, true},
        {"walk", 1, true},
        {"plan", 2, true},
        {"guard", 3, false},
    };
    const std::string damaged = Damaged();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (!LeasesGranted(dir)) {
            GTEST_SKIP() << "the file system of " << dir.path() << " grants no write lease";
        }
        dir.Write(kBuffer, damaged);
        const std::string ownMark = dir.path() + "/own.mark";
        const std::string otherMark = dir.path() + "/other.mark";
        std::vector<std::string> own;
        if (c.closesBefore > 0) {
            own = {"PUFTEST_FAULT_STALL_AFTER=close",
                   "PUFTEST_FAULT_STALL_AT=" + std::to_string(c.closesBefore),
                   "PUFTEST_FAULT_STALL_MS=1000", "PUFTEST_FAULT_STALL_MARK=" + ownMark};
        }
        std::unique_ptr<ToolSession> run;
        if (c.closesBefore > 0) {
            run = std::make_unique<ToolSession>(
                ToolCommand({"-r", "-y", kBuffer}),
                SessionOptions{.workingDirectory = dir.path(), .env = Preload(own)});
            ASSERT_TRUE(WaitForFile(ownMark));
        }
        ToolSession other(
            ToolCommand({"-r", "-y", kBuffer}),
            {.workingDirectory = dir.path(),
             .env = Preload({"PUFTEST_FAULT_STALL_AFTER=fsync", "PUFTEST_FAULT_STALL_MS=2500",
                             "PUFTEST_FAULT_STALL_MARK=" + otherMark})});
        ASSERT_TRUE(WaitForFile(otherMark));
        ToolResult r;
        if (run != nullptr) {
            r = run->Finish(30);
        } else {
            r = RunTool({"-r", "-y", kBuffer}, {.workingDirectory = dir.path()});
            EXPECT_EQ(r.out, "\r\n" + kInUse);
        }
        EXPECT_TRUE(r.out.ends_with(kInUse)) << r.out;
        EXPECT_EQ(r.exitCode, 1);
        ToolResult o = other.Finish(30);
        if (c.otherRepairs) {
            EXPECT_TRUE(o.out.ends_with(kReadableAgain)) << o.out;
            EXPECT_EQ(o.exitCode, 0);
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBuffer), Sound());
        } else {
            EXPECT_TRUE(o.out.ends_with(kRepairing + kInUse)) << o.out;
            EXPECT_EQ(o.exitCode, 1);
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + kBuffer), damaged);
        }
    }
}

}  // namespace
}  // namespace puftest::testing
