// The buffer walk on the real binary: the progress counter, sound and empty
// buffers, the corrupt-buffer report, the end tolerance, forward progress and
// a buffer that may not be written.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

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

TEST(Walk, TypicalRunOfTwentyFiveMessagesByteForByte) {
    BufferRun run = RunOnBuffer(Samples(Format::ZConnect, 1, 25));
    EXPECT_EQ(run.result.out,
              "\r\nPufferformat: ZCONNECT\r\n\r\nPuffer wird \x81"
              "berpr\x81"
              "ft...     \b\b\b\b\b   10\b\b\b\b\b   20\b\b\b\b\b   25\r\n"
              "Pufferdatei ist ok.\r\n");
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.err, "");
}

TEST(Walk, CounterOfSoundBuffers) {
    struct Expected {
        int messages;
        std::string counter;
    };
    const std::string bs5 = "\b\b\b\b\b";
    const Expected cases[] = {
        {1, bs5 + "    1"},
        {9, bs5 + "    9"},
        {10, bs5 + "   10" + bs5 + "   10"},
        {25, bs5 + "   10" + bs5 + "   20" + bs5 + "   25"},
    };
    for (Format format : kFormats) {
        for (const Expected& c : cases) {
            SCOPED_TRACE(Name(format) + " " + std::to_string(c.messages));
            const std::string bytes = Samples(format, 1, c.messages);
            BufferRun run = RunOnBuffer(bytes);
            EXPECT_EQ(run.result.out, Prelude(format) + c.counter + kSoundEnd);
            EXPECT_EQ(c.counter, CounterSequence(c.messages));  // the helper the others rely on
            EXPECT_EQ(run.result.exitCode, 0);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.fileAfter, bytes);
        }
    }
}

// Past 99,999 the counter steps back over all six digits of the previous
// count, from the call after the first six-digit one on.
TEST(Walk, CounterPastOneHundredThousand) {
    constexpr int kMessages = 100010;
    for (Format format : kFormats) {
        SCOPED_TRACE(Name(format));
        std::string bytes = Sample(format, 1);
        for (int i = 2; i < kMessages; ++i) {
            bytes += Tiny(format);
        }
        bytes += Sample(format, 2);
        BufferRun run = RunOnBuffer(bytes);
        const std::string& out = run.result.out;
        EXPECT_EQ(out, Prelude(format) + CounterSequence(kMessages) + kSoundEnd);
        const std::string tail =
            "\b\b\b\b\b99980\b\b\b\b\b99990\b\b\b\b\b100000\b\b\b\b\b\b100010"
            "\b\b\b\b\b\b100010\r\nPufferdatei ist ok.\r\n";
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_TRUE(run.fileAfter == bytes);
    }
}

TEST(Walk, EightBytesOrLessIsEmptyAndNineIsWalked) {
    for (std::size_t size = 0; size <= 9; ++size) {
        SCOPED_TRACE(size);
        // Seven line ends, a digit and the eighth: the smallest Zerberus
        // message of nine bytes, whose header ends with the file's last byte
        // and whose length 0 makes it whole.
        const std::string bytes = std::string("\r\r\r\r\r\r\r0\r").substr(0, size);
        BufferRun run = RunOnBuffer(bytes);
        EXPECT_EQ(run.result.out, Prelude(Format::Zerberus) +
                                      (size <= 8 ? kEmptyEnd : CounterSequence(1) + kSoundEnd));
        EXPECT_EQ(run.result.exitCode, size <= 8 ? 1 : 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.fileAfter, bytes);
    }
}

// A header that the ZCONNECT reader rejects (a line without a colon) and one
// that the Zerberus reader rejects (a length line that is no number); both
// carry a sender of their own that must never be shown.
std::string Unreadable(Format format) {
    if (format == Format::ZConnect) {
        return "EMP: falsch@box.zer\r\nABS: falsch@point.zer\r\nEDA: 19961231235959W+0\r\n"
               "BET: falsch\r\nkein Doppelpunkt\r\n\r\nHallo\r\n";
    }
    return ZbDeclared("FALSCH@BOX.ZER", "falsch", "FALSCH@POINT.ZER", "zwoelf", "Hallo\r\n");
}

// A valid message with the given sender and recipient.
std::string WithAddresses(Format format, const std::string& sender, const std::string& recipient) {
    if (format == Format::ZConnect) {
        return ZcMessage({{"EMP", recipient},
                          {"ABS", sender},
                          {"EDA", "19961231235959W+0"},
                          {"BET", "Betreff"},
                          {"MID", "mid@point.zer"}},
                         "Hallo\r\n");
    }
    return ZbMessage(recipient, "Betreff", sender, "Hallo\r\n");
}

// A header cut by the file's end after a whole line the format cannot have:
// a line without a colon, a length line that is no number.
std::string MalformedAtFileEnd(Format format) {
    if (format == Format::ZConnect) {
        return "EMP: falsch@box.zer\r\nkein Doppelpunkt\r\nBET: fal";
    }
    return ZbDeclared("FALSCH@BOX.ZER", "falsch", "FALSCH@POINT.ZER", "zwoelf", "");
}

TEST(Walk, CorruptBufferReport) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string afterPrelude;
    };
    for (Format format : kFormats) {
        const std::string mid = format == Format::ZConnect ? "mid@point.zer" : "mid@point";
        std::string twelveAnonymous;
        for (int i = 0; i < 12; ++i) {
            twelveAnonymous += WithAddresses(format, "", "");
        }
        const Case cases[] = {
            {"first_header", Unreadable(format), kCorruptEnd},
            // The counter keeps the last tenth; no final count is written.
            {"after_headers_without_addresses", twelveAnonymous + Unreadable(format),
             CounterTenths(12) + kCorruptEnd},
            {"after_headers_with_addresses", Samples(format, 1, 3) + Unreadable(format),
             CorruptWithSummary(SampleSummary(format, 3))},
            {"after_sender_only", WithAddresses(format, "nur@absender", "") + Unreadable(format),
             CorruptWithSummary({"nur@absender", "Betreff", "", mid})},
            {"after_recipient_only",
             WithAddresses(format, "", "nur@empfaenger") + Unreadable(format),
             CorruptWithSummary({"", "Betreff", "nur@empfaenger", mid})},
            // A whole line that the format cannot have, then the file's end.
            {"malformed_line_then_file_end", Samples(format, 1, 3) + MalformedAtFileEnd(format),
             CorruptWithSummary(SampleSummary(format, 3))},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(Name(format) + " " + c.name);
            BufferRun run = RunOnBuffer(c.bytes);
            EXPECT_EQ(run.result.out, Prelude(format) + c.afterPrelude);
            EXPECT_EQ(run.result.exitCode, 1);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.fileAfter, c.bytes);
        }
    }
}

// Where the file ends inside a header or right at its end. A header the file
// tore after a whole message is offered for removal from its first byte, with
// the fields it got as far as; a torn first header leaves nothing to keep. A
// header that ends with the file's last byte is whole: its length decides.
TEST(Walk, FileEndingInsideOrAtAHeader) {
    struct Case {
        const char* name;
        std::string kept;  // what a removal leaves
        std::string tail;  // the message the file ends in or at
        int64_t count;
        std::string afterCount;  // after the counter, up to the answer
        bool asks;
    };
    for (Format format : kFormats) {
        const std::string fourth = Sample(format, 4);
        // Inside the subject line: "Betr" of "Betreff 4".
        const std::string tornFourth = fourth.substr(0, fourth.find("Betreff 4") + 4);
        const Summary tornSummary = format == Format::ZConnect
                                        ? Summary{"abs4@point.zer", "Betr", "empf4@box.zer", ""}
                                        : Summary{"", "Betr", "EMPF4@BOX.ZER", ""};
        const std::string first = Sample(format, 1);
        // Past the four lines that name ZCONNECT, inside the route line.
        const std::size_t route =
            format == Format::ZConnect ? first.find("ROT: ") + 5 : first.find("\r\nbox.zer") + 2;
        const std::string tornFirst = first.substr(0, route + 3);
        Summary wholeSubject = tornSummary;
        wholeSubject.subject = "Betreff 4";
        const std::string withLength3 = Declared(format, 4, "3", "");
        const Case cases[] = {
            {"torn_after_three", Samples(format, 1, 3), tornFourth, 4,
             IncompleteQuestion(tornSummary, static_cast<int64_t>(tornFourth.size())), true},
            {"torn_between_cr_and_lf_of_a_line", Samples(format, 1, 3),
             fourth.substr(0, fourth.find("Betreff 4") + 10), 4,
             IncompleteQuestion(wholeSubject, static_cast<int64_t>(fourth.find("Betreff 4") + 10)),
             true},
            {"torn_first_header", "", tornFirst, 0, kCorruptEnd, false},
            {"ends_at_header_end_length_0", "",
             Samples(format, 1, 3) + Declared(format, 4, "0", ""), 4, kSoundEnd, false},
            {"twelve_ending_at_header_end", "",
             Samples(format, 1, 11) + Declared(format, 12, "0", ""), 12, kSoundEnd, false},
            {"ends_at_header_end_length_2", "",
             Samples(format, 1, 3) + Declared(format, 4, "2", ""), 4, kSoundEnd, false},
            {"ends_at_header_end_length_3", Samples(format, 1, 3), withLength3, 4,
             IncompleteQuestion(SampleSummary(format, 4), static_cast<int64_t>(withLength3.size())),
             true},
        };
        for (const Case& c : cases) {
            for (bool yes : {true, false}) {
                SCOPED_TRACE(Name(format) + " " + c.name + (yes ? " j" : " n"));
                const std::string bytes = c.kept + c.tail;
                BufferRun run = RunOnBuffer(bytes, yes ? "j\r\n" : "n\r\n");
                const std::string counter = c.count == 0 ? "" : CounterSequence(c.count);
                const std::string answered = c.asks ? (yes ? kRemovedEnd : kSoundEnd) : "";
                EXPECT_EQ(run.result.out, Prelude(format) + counter + c.afterCount + answered);
                EXPECT_EQ(run.result.exitCode, c.count == 0 ? 1 : 0);
                EXPECT_EQ(run.result.err, "");
                EXPECT_EQ(run.fileAfter, c.asks && yes ? c.kept : bytes);
            }
        }
    }
}

// The last message's declared end 0, 1 or 2 bytes past the file's end is
// sound; 3 bytes past, or a length near the 32-bit limit, is incomplete.
TEST(Walk, EndTolerance) {
    const std::string body = "Hallo Welt\r\n";
    const int64_t bodySize = static_cast<int64_t>(body.size());
    for (Format format : kFormats) {
        for (int64_t past :
             {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}, int64_t{2147483647} - bodySize}) {
            SCOPED_TRACE(Name(format) + " " + std::to_string(past));
            const std::string last = Declared(format, 2, std::to_string(bodySize + past), body);
            const std::string bytes = Sample(format, 1) + last;
            BufferRun run = RunOnBuffer(bytes, "n\r\n");
            std::string expected = Prelude(format) + CounterSequence(2);
            if (past > 2) {
                expected +=
                    IncompleteQuestion(SampleSummary(format, 2), static_cast<int64_t>(last.size()));
            }
            EXPECT_EQ(run.result.out, expected + kSoundEnd);
            EXPECT_EQ(run.result.exitCode, 0);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.fileAfter, bytes);
        }
    }
}

// A negative length that still leaves the message a positive size moves the
// walk by that size. Here it steps back onto the last two bytes of the
// header, where a second message begins: in ZCONNECT the empty line alone, in
// Zerberus the CR LF of the length line followed by seven more lines.
TEST(Walk, NegativeLengthThatMovesForward) {
    for (Format format : kFormats) {
        SCOPED_TRACE(Name(format));
        std::string bytes = Declared(format, 1, "-2", "");
        if (format == Format::Zerberus) {
            bytes +=
                "Betreff 2\r\nABS2@POINT.ZER\r\n9612312359\r\nbox.zer\r\nmid@point\r\nT\r\n"
                "5\r\nHallo";
        }
        bytes += Sample(format, 3);
        BufferRun run = RunOnBuffer(bytes);
        EXPECT_EQ(run.result.out, Prelude(format) + CounterSequence(3) + kSoundEnd);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.fileAfter, bytes);
    }
}

// A message whose header size plus length is 0 or less is reported like an
// unreadable header and not counted: after nine messages, counting it would
// show the count 10.
TEST(Walk, MessageThatDoesNotMoveForwardIsCorrupt) {
    for (Format format : kFormats) {
        for (int64_t total : {int64_t{0}, int64_t{-1}, int64_t{-500}}) {
            SCOPED_TRACE(Name(format) + " " + std::to_string(total));
            const std::string bytes =
                Samples(format, 1, 9) + WithMessageSize(format, 10, total) + Sample(format, 11);
            BufferRun run = RunOnBuffer(bytes);
            EXPECT_EQ(run.result.out,
                      Prelude(format) + CorruptWithSummary(SampleSummary(format, 9)));
            EXPECT_EQ(run.result.exitCode, 1);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.fileAfter, bytes);
        }
    }
}

// Buffers past 2 GiB, made sparse so they cost no disk: the size, the
// positions and the byte count of the question must not wrap at 32 bits.
TEST(Walk, BufferLargerThanTwoGigabytes) {
    constexpr int64_t kTwoGiB = int64_t{1} << 31;
    namespace fs = std::filesystem;
    // A file of `size` bytes with `head` at offset 0 and `tail` at `tailAt`;
    // false when the file system cannot hold it. An empty line follows the
    // head, so that the format detection, which reads a Zerberus buffer on
    // into the first body, stops there instead of reading 2 GiB of zeros.
    auto makeSparse = [](const std::string& path, int64_t size, const std::string& head,
                         int64_t tailAt, const std::string& tail) {
        std::error_code error;
        fs::resize_file(path, static_cast<std::uintmax_t>(size), error);
        if (error) {
            return false;
        }
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        const std::string start = head + "\r\n\r\n";
        file.write(start.data(), static_cast<std::streamsize>(start.size()));
        file.seekp(tailAt);
        file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        return file.good();
    };
    for (Format format : kFormats) {
        SCOPED_TRACE(Name(format));
        {
            // The first message's length leads to a second one beyond 2 GiB.
            ScratchDir dir;
            const std::string path = dir.Write("big.puf", "");
            const int64_t secondAt = kTwoGiB + 10;
            const std::string first = WithMessageSize(format, 1, secondAt);
            const std::string second = Sample(format, 2);
            const int64_t size = secondAt + static_cast<int64_t>(second.size());
            if (!makeSparse(path, size, first, secondAt, second)) {
                GTEST_SKIP() << "no room for a sparse file of " << size << " bytes in "
                             << dir.path();
            }
            ToolResult r = RunTool({path});
            EXPECT_EQ(r.out, Prelude(format) + CounterSequence(2) + kSoundEnd);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), size);
        }
        {
            // The only message declares the largest length and still ends
            // past the file's end: the whole file is offered for removal.
            ScratchDir dir;
            const std::string path = dir.Write("big.puf", "");
            const std::string only = Declared(format, 1, "2147483647", "");
            const int64_t size = kTwoGiB + 10;
            ASSERT_GT(static_cast<int64_t>(only.size()) + 2147483647, size + 2);
            if (!makeSparse(path, size, only, size - 1, std::string(1, 'x'))) {
                GTEST_SKIP() << "no room for a sparse file of " << size << " bytes in "
                             << dir.path();
            }
            ToolResult r = RunTool({path}, {.input = "j\r\n"});
            EXPECT_EQ(r.out, Prelude(format) + CounterSequence(1) +
                                 IncompleteQuestion(SampleSummary(format, 1), size) + kRemovedEnd);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(fs::file_size(path), 0u);
        }
    }
}

// A buffer that may be read but not written is checked like any other; only
// the cut asks for writing, and its refused open is the run-time error of that
// open, after "Nachricht entfernen.. ", with nothing cut. As root the file is
// made immutable (chattr +i), which not even root may open for writing; where
// the file system has no such flag, the tool runs as an unprivileged user on a
// file of mode 0444, as it does for every other user.
TEST(Walk, ReadOnlyBufferIsCheckedAndItsCutRefused) {
    constexpr int kNobody = 65534;
    namespace fs = std::filesystem;
    const fs::perms readOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms openToAll = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
    for (Format format : kFormats) {
        const std::string sound = Samples(format, 1, 2);
        const std::string torn = sound + Declared(format, 3, "4000", "Hallo");
        struct Case {
            const char* name;
            std::string bytes;
            std::string input;
        };
        const Case cases[] = {
            {"sound", sound, ""}, {"torn_j", torn, "j\r\n"}, {"torn_n", torn, "n\r\n"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(Name(format) + " " + c.name);
            ScratchDir dir;
            const std::string path = dir.Write("test.puf", c.bytes);
            fs::permissions(path, readOnly);
            std::vector<std::string> command = ToolCommand({path});
            SessionOptions options;
            int refusedWith = EACCES;
            bool immutable = false;
            if (geteuid() == 0) {
                immutable = RunCommand({"chattr", "+i", path}).exitCode == 0;
                refusedWith = EPERM;
            }
            if (geteuid() == 0 && !immutable) {
                // The unprivileged user must reach the file and the binary: a
                // copy of the binary next to the buffer, in a directory open to all.
                fs::permissions(dir.path(), openToAll);
                const std::string copy = dir.path() + "/puftest-copy";
                std::error_code copyError;
                fs::copy_file(ToolBinary(), copy, copyError);
                if (copyError) {
                    GTEST_SKIP() << "cannot copy the binary for the unprivileged run: "
                                 << copyError.message();
                }
                fs::permissions(copy, openToAll);
                std::replace(command.begin(), command.end(), ToolBinary(), copy);
                options.userId = kNobody;
                options.groupId = kNobody;
                refusedWith = EACCES;
            }
            ToolSession session(command, options);
            EXPECT_TRUE(session.Send(c.input));
            ToolResult r = session.Finish(30);
            const std::string after = ReadFileBytes(path);
            if (immutable) {
                RunCommand({"chattr", "-i", path});
            }
            if (r.err.rfind(kSessionSetupFailure, 0) == 0) {
                GTEST_SKIP() << "cannot run the tool as user " << kNobody << ": " << r.err;
            }
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(after, c.bytes);
            const std::string question =
                Prelude(format) + CounterSequence(3) +
                IncompleteQuestion(SampleSummary(format, 3),
                                   static_cast<int64_t>(c.bytes.size() - sound.size()));
            if (c.bytes == sound) {
                EXPECT_EQ(r.out, Prelude(format) + CounterSequence(2) + kSoundEnd);
                EXPECT_EQ(r.exitCode, 0);
            } else if (c.input == "n\r\n") {
                EXPECT_EQ(r.out, question + kSoundEnd);
                EXPECT_EQ(r.exitCode, 0);
            } else {
                char number[8];
                std::snprintf(number, sizeof number, "%03d", refusedWith);
                const std::string head =
                    question + "Nachricht entfernen.. Runtime error " + number + " at ";
                ASSERT_GE(r.out.size(), head.size()) << r.out;
                EXPECT_EQ(r.out.substr(0, head.size()), head);
                EXPECT_TRUE(std::regex_match(r.out.substr(head.size()),
                                             std::regex("[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
                    << r.out.substr(head.size());
                EXPECT_EQ(r.exitCode, refusedWith);
            }
        }
    }
}

}  // namespace
}  // namespace puftest::testing
