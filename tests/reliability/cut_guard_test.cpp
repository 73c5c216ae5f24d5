// The cut's guard where the file's times cannot tell a change: the buffer is
// walked again under the lease, and after the cut the name must still lead to
// the cut file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>
#include <string>

#include "buffers.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

constexpr Format kFormats[] = {Format::ZConnect, Format::Zerberus};

const std::string kBody = "Hallo, dies ist der Anfang";

// Two sound messages and a third that declares 4000 bytes but holds 26.
std::string Torn(Format format) {
    return Samples(format, 1, 2) + Declared(format, 3, "4000", kBody);
}
// The same bytes with the third message's length made true, blank-padded to
// the same size: a sound buffer of the torn one's size.
std::string MadeWhole(Format format) {
    return Samples(format, 1, 2) + Declared(format, 3, "  26", kBody);
}

std::string Question(Format format) {
    return Prelude(format) + CounterSequence(3) +
           IncompleteQuestion(SampleSummary(format, 3),
                              static_cast<int64_t>(Declared(format, 3, "4000", kBody).size()));
}

bool SameStat(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// An ext4 file system with 128-byte inodes keeps whole seconds only, as older
// and network file systems do, mounted from an image for the test's length.
class SecondsFileSystem {
  public:
    explicit SecondsFileSystem(const ScratchDir& dir) : mountPoint_(dir.path() + "/mnt") {
        const std::string image = dir.Write("fs.img", "");
        if (truncate(image.c_str(), 8 << 20) != 0 || mkdir(mountPoint_.c_str(), 0700) != 0) {
            why_ = "cannot lay out the image";
            return;
        }
        ToolResult made = RunCommand({"mkfs.ext4", "-q", "-F", "-I", "128", image});
        if (made.exitCode != 0) {
            why_ = "mkfs.ext4 failed: " + made.err;
            return;
        }
        ToolResult mounted = RunCommand({"mount", "-o", "loop", image, mountPoint_});
        if (mounted.exitCode != 0) {
            why_ = "the loop mount failed: " + mounted.err;
            return;
        }
        mounted_ = true;
    }
    ~SecondsFileSystem() {
        if (mounted_) {
            umount2(mountPoint_.c_str(), MNT_DETACH);
        }
    }
    bool ready() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return mountPoint_; }

  private:
    std::string mountPoint_;
    std::string why_;
    bool mounted_ = false;
};

// Waits until the clock has just passed a whole second, so that what follows
// has most of a second to itself. File times come from a coarser clock that
// lags by a few milliseconds, so the wait goes a little past the second.
void WaitForSecondStart() {
    constexpr long kCoarseLag = 30'000'000;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t second = now.tv_sec;
    while (now.tv_sec == second || now.tv_nsec < kCoarseLag) {
        usleep(1000);
        clock_gettime(CLOCK_REALTIME, &now);
    }
}

// A same-size rewrite with the modification time put back, within the second
// of the walk, leaves every time and the size as the walk saw them. Only a
// second look at the bytes tells that the last message is whole now.
TEST(CutGuard, RewriteWithinTheSameSecondIsNotCut) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a loop mount of a file system with whole-second times needs root";
    }
    ScratchDir dir;
    SecondsFileSystem fs(dir);
    if (!fs.ready()) {
        GTEST_SKIP() << fs.why();
    }
    for (Format format : kFormats) {
        SCOPED_TRACE(FormatName(format));
        const std::string path = fs.path() + "/test.puf";
        bool sameSecond = false;
        for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
            unlink(path.c_str());
            WaitForSecondStart();
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            const std::string torn = Torn(format);
            ASSERT_EQ(write(fd, torn.data(), torn.size()), static_cast<ssize_t>(torn.size()));
            close(fd);
            struct stat seen;
            ASSERT_EQ(stat(path.c_str(), &seen), 0);
            ToolSession session(ToolCommand({path}));
            ASSERT_TRUE(session.WaitForOutput(" Bytes) (j/n)? ", 30)) << session.out();
            const std::string whole = MadeWhole(format);
            ASSERT_EQ(whole.size(), torn.size());
            const int rw = open(path.c_str(), O_WRONLY);
            ASSERT_GE(rw, 0);
            ASSERT_EQ(pwrite(rw, whole.data(), whole.size(), 0),
                      static_cast<ssize_t>(whole.size()));
            const timespec times[2] = {seen.st_atim, seen.st_mtim};
            ASSERT_EQ(futimens(rw, times), 0);
            close(rw);
            struct stat after;
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            sameSecond = SameStat(seen, after);
            EXPECT_TRUE(session.Send("j\r\n"));
            ToolResult r = session.Finish(30);
            if (!sameSecond) {
                continue;  // the second ran out; the times alone told, try again
            }
            EXPECT_EQ(r.out, Question(format) + kChangedEnd);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadFileBytes(path), whole);
        }
        EXPECT_TRUE(sameSecond) << "no attempt kept the rewrite within the walk's second";
    }
}

// Another program renames a new buffer over the name between the cut's checks
// and its truncate: the cut reaches only the old, nameless file, so no success
// may be reported, and the file now under the name stays as it came.
TEST(CutGuard, RenameOverTheBufferDuringTheCut) {
    const char* library = std::getenv("PUFTEST_FAULT_LIBRARY");
    if (std::getenv("PUFTEST_LAUNCHER") != nullptr && *std::getenv("PUFTEST_LAUNCHER") != 0) {
        GTEST_SKIP() << "a launcher runs the binary; LD_PRELOAD would not reach it";
    }
    ASSERT_NE(library, nullptr);
    for (Format format : kFormats) {
        SCOPED_TRACE(FormatName(format));
        ScratchDir dir;
        dir.Write("test.puf", Torn(format));
        const std::string arrived = Torn(format) + "neu";
        const std::string other = dir.Write("neu.puf", arrived);
        ToolResult r =
            RunTool({"test.puf"},
                    {.input = "j\r\n",
                     .env = {"LD_PRELOAD=" + std::string(library), "PUFTEST_FAULT_FILE=test.puf",
                             "PUFTEST_FAULT_RENAME_BEFORE_TRUNCATE=" + other,
                             "ASAN_OPTIONS=verify_asan_link_order=0"},
                     .workingDirectory = dir.path()});
        EXPECT_EQ(r.out, Question(format) + kChangedEnd);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(dir.path() + "/test.puf"), arrived);
    }
}

}  // namespace
}  // namespace puftest::testing
