// A buffer larger than 2 GiB, made sparse: two messages whose bodies are
// holes, then an incomplete third message beyond the 2 GiB mark. The walk
// steps over the bodies by position, so it never reads the holes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "buffers.h"
#include "reliability_support.h"

namespace puftest::testing {
namespace {

// The sum of both bodies, 2400000000, still fits an unsigned 32-bit offset but not a signed one:
// there it would turn into -1894967296.
constexpr int64_t kBodyLength = 1200000000;  // two of them pass 2 GiB

// Lays out a header that declares bodyLength but gets an empty body. Its bytes therefore hold the
// header alone, and the caller leaves room for the body by choosing the next file offset.
LaidMessage Header(int number, int64_t bodyLength) {
    const std::string n = std::to_string(number);
    return ZcFromLines({{"EMP", "empf" + n + "@box.zer"},
                        {"ABS", "abs" + n + "@point.zer"},
                        {"EDA", "19961231235959W+0"},
                        {"BET", "Grosse Nachricht " + n},
                        {"MID", "gross" + n + "@point.zer"},
                        {"LEN", std::to_string(bodyLength)}},
                       "\r\n", "");
}

struct Piece {
    int64_t offset;
    std::string bytes;
};

class LargeBuffer : public ::testing::Test {
  protected:
    void SetUp() override {
        first_ = Header(1, kBodyLength);
        second_ = Header(2, kBodyLength);
        third_ = Header(3, 5000);
        // Each message starts where the one before it ends: header size plus declared length,
        // summed in 64 bits. If these offsets were off by a byte, the walk would land beside the
        // next header.
        const int64_t secondStart = static_cast<int64_t>(first_.headerSize) + kBodyLength;
        thirdStart_ = secondStart + static_cast<int64_t>(second_.headerSize) + kBodyLength;
        // The third message declares 5000 bytes but gets 14, and the file ends right after them.
        // That makes it incomplete, and size_ - thirdStart_ comes to its header plus 14.
        pieces_ = {{0, first_.bytes},
                   {secondStart, second_.bytes},
                   {thirdStart_, third_.bytes + "nur der Anfang"}};
        size_ = thirdStart_ + static_cast<int64_t>(pieces_[2].bytes.size());
        path_ = dir_.path() + "/gross.puf";
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Writing past the current end leaves the gap unwritten, which is what makes the holes. A
        // failed or short write skips the test; the descriptor is closed first because GTEST_SKIP
        // returns from SetUp.
        for (const Piece& piece : pieces_) {
            if (pwrite(fd, piece.bytes.data(), piece.bytes.size(), piece.offset) !=
                static_cast<ssize_t>(piece.bytes.size())) {
                close(fd);
                GTEST_SKIP() << "the file system refuses a file of " << size_ << " bytes";
            }
        }
        close(fd);
        struct stat info;
        ASSERT_EQ(stat(path_.c_str(), &info), 0);
        ASSERT_EQ(info.st_size, size_);
        // st_blocks counts units of 512 bytes. With holes only the three pieces take up space;
        // without them the file would fill about 2.4 GB, far over the 64 MiB allowed here.
        if (static_cast<int64_t>(info.st_blocks) * 512 > 64 * 1024 * 1024) {
            GTEST_SKIP() << "the file system stores no holes (" << info.st_blocks * 512
                         << " bytes used)";
        }
        before_ = info;
    }

    // Size, data and modification time as before the run.
    void ExpectUnchanged() {
        struct stat info;
        ASSERT_EQ(stat(path_.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, size_);
        EXPECT_EQ(info.st_mtim.tv_sec, before_.st_mtim.tv_sec);
        EXPECT_EQ(info.st_mtim.tv_nsec, before_.st_mtim.tv_nsec);
        int fd = open(path_.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Compares only the written pieces, since reading the whole file would mean going through
        // 2.4 GB of zeros.
        for (const Piece& piece : pieces_) {
            std::string read(piece.bytes.size(), '\0');
            EXPECT_EQ(pread(fd, read.data(), read.size(), piece.offset),
                      static_cast<ssize_t>(read.size()));
            EXPECT_EQ(read, piece.bytes) << "at " << piece.offset;
        }
        close(fd);
    }

    // The count reaches 3 because the incomplete message has a whole header and is counted too.
    // The question names the bytes from its start to the end of the file.
    std::string ExpectedUpToQuestion() const {
        return Prelude(Format::ZConnect) + CounterSequence(3) +
               IncompleteQuestion(third_.summary, size_ - thirdStart_);
    }

    ScratchDir dir_;
    LaidMessage first_, second_, third_;
    std::vector<Piece> pieces_;
    int64_t thirdStart_ = 0;
    int64_t size_ = 0;
    std::string path_;
    struct stat before_ {};
};

TEST_F(LargeBuffer, DeclinedLeavesItUnchanged) {
    // The shift is done in 64 bits, as 1 << 31 does not fit a 32-bit int.
    ASSERT_GT(thirdStart_, int64_t{1} << 31);
    ToolResult r = RunTool({"gross.puf"}, {.input = "n\r\n", .workingDirectory = dir_.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ExpectedUpToQuestion() + kSoundEnd);
    EXPECT_EQ(r.err, "");
    ExpectUnchanged();
}

TEST_F(LargeBuffer, RemovalCutsBeyondTwoGibibytes) {
    ToolResult r = RunTool({"gross.puf"}, {.input = "j\r\n", .workingDirectory = dir_.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ExpectedUpToQuestion() + kRemovedEnd);
    EXPECT_EQ(r.err, "");
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // The new end is the start of the third message, so its header goes too and both earlier
    // messages keep their full length.
    EXPECT_EQ(info.st_size, thirdStart_);
}

}  // namespace
}  // namespace puftest::testing
