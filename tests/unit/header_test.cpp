// Header reading in both formats: every case at several window capacities, and
// a walk over one file compared with fresh reads at the same message starts.
#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buffers.h"
#include "header/header_window.h"
#include "header/message_header.h"
#include "header/read_header.h"
#include "open_buffer.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "unit_bytes.h"

namespace puftest {
namespace {

using testing::Bytes;
using testing::ExpectFailedIn;
using testing::Open;
using testing::OpenBuffer;
using testing::ScratchDir;
using testing::Shown;
using testing::Str;

// A capacity of 1 makes every byte a window border; the rows below place their line ends for the
// larger ones. None may exceed kZConnectWindow, the size of the shared window buffer.
const uint16_t kCapacities[] = {1, 2, 3, 7, 400, 1000};

// The whole record as text, one field a line, so a failure names the field.
std::string Describe(const MessageHeader& h) {
    // Only the fields named here are compared by the tests that use this text, so a field added to
    // the record has to be added here too.
    auto text = [](const char* name, TextView value) {
        return std::string(name) + "=\"" + Shown(Str(value)) + "\"\n";
    };
    auto number = [](const char* name, int64_t value) {
        return std::string(name) + "=" + std::to_string(value) + "\n";
    };
    return text("recipient", h.recipient) + text("subject", h.subject) + text("sender", h.sender) +
           text("shortDate", h.shortDate) + text("messageId", h.messageId) +
           number("bodyLength", h.bodyLength);
}

template <int N>
void Set(BoundedText<N>& field, const std::string& value) {
    // A fatal assertion leaves only this helper: the test is marked as failed, the field stays as
    // it was and the caller goes on.
    ASSERT_LE(value.size(), static_cast<std::size_t>(N)) << "expected value too long for field";
    Assign(field, Bytes(value));
}

struct Result {
    // No header has a size of -1, so a result that was never filled in cannot pass for a read one.
    int64_t headerSize = -1;
    MessageHeader header;
    bool valid = false;
};

// The header window every read here goes through, as large as the largest.
uint8_t window[kZConnectWindow];

// A read-ahead block each: too large for the stack of a test.
BufferFile& FreshBufferFile(const OpenBuffer& open) {
    // There is one object for all callers, and each call starts it over. A reference from an
    // earlier call therefore means the same file state, and a reader that must keep its block
    // between calls needs a BufferFile of its own, as in CheckWalk.
    static BufferFile file;
    AttachBufferFile(file, open.handle, open.size);
    return file;
}

// The header read as the header reader's own rules have it: valid only when
// it converted and the file goes on after it.
Result FromRead(const HeaderRead& read) {
    // A header with LEN: 0 that is complete but has no byte behind it counts as invalid through
    // reachesFileEnd, even though its length converted.
    return Result{read.headerSize, read.header,
                  read.status == HeaderStatus::Valid && !read.reachesFileEnd};
}

Result ReadHeaderAt(BufferFormat format, BufferFile& file, int64_t start, uint16_t capacity) {
    static HeaderRead read;
    // A record left over from an earlier header: the read must clear it.
    std::memset(static_cast<void*>(&read.header), 0xA5, sizeof read.header);
    // Only the position is moved. The block read ahead stays as it is, so a walk can be served
    // from bytes fetched for an earlier message.
    file.position = start;
    EXPECT_TRUE(ReadHeaderWithCapacity(format, file, window, capacity, read).ok());
    // The result is a copy, so two reads can be held and compared although both went through the
    // same static record.
    return FromRead(read);
}

// The walk's read of the same header must come to the same size, status and
// length as the whole read, whatever else it leaves out.
void ExpectWalkReadAgrees(BufferFormat format, BufferFile& file, uint16_t capacity) {
    static HeaderRead whole;
    static HeaderRead walk;
    file.position = 0;
    EXPECT_TRUE(
        ReadHeaderWithCapacity(format, file, window, capacity, whole, ReadFor::Record).ok());
    // The first read has moved the position past the header, so it is set back before the second.
    file.position = 0;
    EXPECT_TRUE(ReadHeaderWithCapacity(format, file, window, capacity, walk, ReadFor::Walk).ok());
    // Compared as numbers, so that a failure prints a readable value. The text fields are not
    // compared, since a read for the walk may leave them out.
    EXPECT_EQ(static_cast<int>(walk.status), static_cast<int>(whole.status));
    EXPECT_EQ(walk.headerSize, whole.headerSize);
    EXPECT_EQ(walk.reachesFileEnd, whole.reachesFileEnd);
    EXPECT_EQ(walk.header.bodyLength, whole.header.bodyLength);
}

// One case: the header's bytes, what follows them in the file, and the
// expected record (cleared, then `expect`).
struct Row {
    std::string name;
    // The file is header plus tail. With an empty tail the header reaches the file's end, which
    // makes even a complete one invalid; most rows therefore add a byte.
    std::string header;
    std::string tail;
    // Null when the record must stay cleared; otherwise it sets the fields that differ from that.
    std::function<void(MessageHeader&)> expect;
    bool valid = true;
};

// Runs every row at every capacity. The header size is checked only for a
// valid header, because an invalid one gives it no meaning.
void RunRows(BufferFormat format, const std::vector<Row>& rows) {
    ScratchDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\"");
        MessageHeader expected{};
        // An empty std::function throws when it is called, so a null `expect` has to be passed
        // over.
        if (row.expect) {
            row.expect(expected);
        }
        OpenBuffer open = Open(dir.Write("buffer", row.header + row.tail));
        // Makes sure that the file holds all the bytes, NULs included, before any offset in it is
        // relied on.
        ASSERT_EQ(open.size, static_cast<int64_t>(row.header.size() + row.tail.size()));
        for (uint16_t capacity : kCapacities) {
            SCOPED_TRACE("window " + std::to_string(capacity));
            Result got = ReadHeaderAt(format, FreshBufferFile(open), 0, capacity);
            // Starts the file over as well, so that this comparison does not live off the block
            // the read before it left behind.
            ExpectWalkReadAgrees(format, FreshBufferFile(open), capacity);
            EXPECT_EQ(got.valid, row.valid);
            if (row.valid) {
                EXPECT_EQ(got.headerSize, static_cast<int64_t>(row.header.size()));
            }
            // Compared for invalid rows too: the fields read before the fault must be there, and
            // no later ones.
            EXPECT_EQ(Describe(got.header), Describe(expected));
        }
        EXPECT_EQ(CloseFile(open.handle), 0);
    }
}

std::string Line(const std::string& name, const std::string& value) {
    return name + ": " + value + "\r\n";
}

// The alphabet over and over, so a cut value shows where it was cut. Because every shorter run is
// the start of a longer one, a text of 100 letters cut to 79 is simply Letters(79).
std::string Letters(std::size_t n, char first = 'a') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += static_cast<char>(first + static_cast<char>(i % 26));
    }
    return s;
}

// Appends `prefix` and filler so that the line's CR lands at offset `cr`
// of the header, followed by `ending`; returns the filler.
std::string PadLine(std::string& header, const std::string& prefix, std::size_t cr,
                    const std::string& ending = "\r\n") {
    // `cr` must not lie before the end of the header plus the prefix, or the unsigned subtraction
    // wraps to a huge size. With an empty header, "MID:" and 6, two letters are left to fill:
    // "ab", then the CR at offset 6.
    std::size_t fill = cr - header.size() - prefix.size();
    std::string filler = Letters(fill);
    header += prefix + filler + ending;
    return filler;
}

std::vector<Row> ZConnectRows() {
    std::vector<Row> rows;
    // A header without a single field is valid, as long as a byte follows it.
    rows.push_back({"empty header alone", "\r\n", "Z", nullptr});
    // The byte after the last CR is a Z, not a LF, so the header ends with the CR and must not
    // count the Z in its size.
    rows.push_back({"empty line ended by CR alone", Line("EMP", "a") + "\r", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }});
    // The CR stands at offset 6, the last byte of a window of 7. The reader has to look into the
    // next window for a LF, find a B there and keep it as the start of the next line.
    rows.push_back({"CR-only line end, CR as a window's last byte", "MID:ab\rBET: c\r\n\r\n", "Z",
                    [](MessageHeader& h) {
                        Set(h.messageId, "ab");
                        Set(h.subject, "c");
                    }});
    rows.push_back({"lone LF inside a line", "BET: a\nb\r\n\r\n", "Z",
                    [](MessageHeader& h) { Set(h.subject, "a\nb"); }});
    // The CR LF takes only one LF with it. The second belongs to the next line, whose name is then
    // LF and BET, which no field has, so the subject stays empty.
    rows.push_back({"LF after a CR LF begins the next line", "EMP: a\r\n\nBET: b\r\n\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }});
    // A line that holds only a LF is not the empty line that ends the header; without a colon it
    // makes the header invalid.
    rows.push_back({"line of a lone LF has no colon", "EMP: a\r\n\n\r\n\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }, false});
    // The length of 21 is given because the literal would otherwise stop at the NUL. Unlike in the
    // text reader, a Ctrl-Z ends nothing here.
    rows.push_back({"Ctrl-Z and NUL are ordinary bytes",
                    std::string("BET: a\x1a\0b\r\nEMP: c\r\n\r\n", 21), "Z", [](MessageHeader& h) {
                        Set(h.subject, std::string("a\x1a\0b", 4));
                        Set(h.recipient, "c");
                    }});

    {
        // CR LF split across windows of 7 (CR at 6), 2 and 400 (CR at 399),
        // 3 (CR at 404), 1000 (CR at 999) and 7, 2, 3 again (CR at 1007).
        Row row{"CR LF split across window borders", "", "Z", nullptr};
        PadLine(row.header, "MID:", 6);
        std::string subject = PadLine(row.header, "BET:", 399);
        row.header += "EB:\r\n";
        PadLine(row.header, "ROT:", 999);
        row.header += "LEN: 1\r\n";
        row.header += "\r\n";
        // Fails if a changed line moves the CRs off the window borders the row is made for.
        EXPECT_EQ(row.header.size(), 1011u);
        row.expect = [subject](MessageHeader& h) {
            Set(h.messageId, "ab");
            // The subject line holds 387 letters, of which the field keeps 40.
            Set(h.subject, subject.substr(0, 40));
            h.bodyLength = 1;
        };
        rows.push_back(row);
    }
    // At 398 the empty line's LF is byte 399, the last of a window of 400; at 399 and 999 the CR
    // is the last byte of a window of 400 or 1000 and the LF the first of the next.
    for (std::size_t emptyCr : {398u, 399u, 999u}) {
        // The empty line's LF as a window's last byte, or split from its CR.
        Row row{"empty line's CR at " + std::to_string(emptyCr), "", "ZZ", nullptr};
        // Ends this line two bytes before the empty line's CR, so that its own CR LF fits exactly
        // between. The name is one the reader does not know, so the record stays cleared.
        PadLine(row.header, "X-PAD: ", emptyCr - 2);
        row.header += "\r\n";
        rows.push_back(row);
    }
    // A line past its capacity; the longest runs past two read-ahead blocks,
    // whose rest is skipped block by block, with the same result.
    for (std::size_t length : {300u, 150000u}) {
        Row row{std::to_string(length) + "-byte line", "", "Z", nullptr};
        // The five bytes of "ROT: " count towards the length. The MID line behind it shows that
        // reading goes on at the right byte after the rest was skipped.
        row.header = "ROT: " + Letters(length - 5) + "\r\n" + Line("MID", "m1") + "\r\n";
        row.expect = [](MessageHeader& h) { Set(h.messageId, "m1"); };
        rows.push_back(row);
    }
    rows.push_back(
        {"file ends inside a 150000-byte line", "ROT: " + Letters(150000), "", nullptr, false});

    // The file's end.
    rows.push_back({"file ends mid-line", "EMP: abc", "",
                    [](MessageHeader& h) { Set(h.recipient, "abc"); }, false});
    // The value of the cut line is still stored, although the header is invalid.
    rows.push_back({"file ends in the second line", Line("EMP", "a") + "BET: b", "",
                    [](MessageHeader& h) {
                        Set(h.recipient, "a");
                        Set(h.subject, "b");
                    },
                    false});
    rows.push_back({"file ends after a line's CR", "EMP: a\r", "",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }, false});
    // The empty line is complete with its CR, yet nothing follows it, so the header is invalid all
    // the same.
    rows.push_back({"file ends after the empty line's CR", Line("EMP", "a") + "\r", "",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }, false});
    rows.push_back({"file ends exactly after the final LF",
                    Line("EMP", "a") + Line("LEN", "0") + "\r\n", "",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }, false});
    // The counterpart to the row before: a single byte behind the final LF makes the header valid.
    rows.push_back({"one byte after the final LF", Line("EMP", "a") + Line("LEN", "1") + "\r\n",
                    "Z", [](MessageHeader& h) {
                        Set(h.recipient, "a");
                        h.bodyLength = 1;
                    }});

    // Line shapes and names.
    rows.push_back({"line without a colon",
                    Line("EMP", "a") + "nix\r\n" + Line("BET", "b") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }, false});
    // A line of blanks is not empty. It is taken as a header line and fails for want of a colon.
    rows.push_back({"line of spaces", Line("EMP", "a") + "   \r\n\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }, false});
    // The name before the first colon is empty. That is an unknown name like any other and is
    // passed over without making the header invalid.
    rows.push_back({"line starting with a colon", ":BET: x\r\n" + Line("EMP", "a") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }});
    rows.push_back(
        {"lower- and mixed-case names",
         Line("emp", "a") + Line("BeT", "b") + Line("x-qv-ntp", "5") + Line("len", "1") + "\r\n",
         "Z", [](MessageHeader& h) {
             Set(h.recipient, "a");
             Set(h.subject, "b");
             h.bodyLength = 1;
         }});
    // The blank counts as part of the name, so "EMP " and "BET" with a tab are unknown names and
    // neither field is set.
    rows.push_back({"blank before the colon", "EMP : a\r\nBET\t: x\r\n" + Line("MID", "m") + "\r\n",
                    "Z", [](MessageHeader& h) { Set(h.messageId, "m"); }});
    // The NUL is part of the name as well; the length of 11 keeps it and what follows in the
    // string.
    rows.push_back({"NUL before a name", std::string("\0EMP: a\r\n\r\n", 11), "Z", nullptr});
    // Its last eight bytes pack to the key of a slot no name has.
    rows.push_back({"nine-byte name ending in eight NUL bytes",
                    std::string("X\0\0\0\0\0\0\0\0: x\r\n", 14) + Line("EMP", "a") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a"); }});
    // Begins with a known name; a comparison of only its first characters would wrongly set the
    // recipient.
    rows.push_back(
        {"31-character name", Line("EMP" + std::string(28, 'X'), "a") + "\r\n", "Z", nullptr});
    // Before the value both spaces and tabs are skipped, but at the end only spaces are taken off,
    // so the subject stops at its tab.
    rows.push_back({"blanks after the colon skipped, trailing spaces off, trailing tab kept",
                    "BET:\t  a b \t  \r\nMID:  m  \r\n\r\n", "Z", [](MessageHeader& h) {
                        Set(h.subject, "a b \t");
                        Set(h.messageId, "m");
                    }});
    rows.push_back({"empty value does not end the header",
                    "EB:\r\nBET:   \r\n" + Line("MID", "m") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.messageId, "m"); }});

    // LEN.
    rows.push_back({"LEN empty", "LEN:\r\n\r\n", "Z", nullptr, false});
    rows.push_back({"LEN of spaces", "LEN:    \r\n\r\n", "Z", nullptr, false});
    // The tab is not taken off the end and is no digit, so the conversion fails; the spaces in the
    // next row are taken off first.
    rows.push_back({"LEN with a tab after", "LEN: 12\t\r\n\r\n", "Z", nullptr, false});
    rows.push_back({"LEN with trailing spaces", "LEN: 12   \r\n\r\n", "Z",
                    [](MessageHeader& h) { h.bodyLength = 12; }});
    rows.push_back({"LEN after tab and spaces", "LEN:\t 7\r\n\r\n", "Z",
                    [](MessageHeader& h) { h.bodyLength = 7; }});
    // A leading $ marks a hexadecimal number: $1F is 1 * 16 + 15 = 31.
    rows.push_back(
        {"LEN $1F", Line("LEN", "$1F") + "\r\n", "Z", [](MessageHeader& h) { h.bodyLength = 31; }});
    // A negative number converts, and the header counts as valid; rejecting such a length is not
    // the header reader's part.
    rows.push_back(
        {"LEN -3", Line("LEN", "-3") + "\r\n", "Z", [](MessageHeader& h) { h.bodyLength = -3; }});
    rows.push_back({"LEN with a blank inside", Line("LEN", "1 2") + "\r\n", "Z", nullptr, false});
    // The last LEN line decides, in both directions: here the good 5 makes up for the bad line
    // before it, and in the next row the bad line cancels the 5 and the length is 0 again.
    rows.push_back({"bad LEN then a good one", Line("LEN", "zwei") + Line("LEN", "5") + "\r\n", "Z",
                    [](MessageHeader& h) { h.bodyLength = 5; }});
    rows.push_back({"good LEN then a bad one", Line("LEN", "5") + Line("LEN", "x") + "\r\n", "Z",
                    nullptr, false});
    // A line is kept to 255 characters before its value is converted.
    rows.push_back({"LEN line cut at 255 characters",
                    Line("LEN", std::string(249, '0') + "27") + "\r\n", "Z",
                    [](MessageHeader& h) { h.bodyLength = 2; }});

    // Addresses and dates.
    rows.push_back({"ABS with a comment", Line("ABS", "a@b.de (Hans Meier)") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.sender, "a@b.de"); }});
    rows.push_back({"ABS comment with blanks", Line("ABS", "a@b (  Hans\t )") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.sender, "a@b"); }});
    // The comment mark is enough to end the address, even when nothing follows it. An ABR line
    // before or after it does not change the sender.
    rows.push_back({"ABS ending in \" (\"", Line("ABS", "a@b (") + Line("ABR", "x") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.sender, "a@b"); }});
    rows.push_back({"ABS ending in \" (\" after ABR",
                    Line("ABR", "x") + Line("ABS", "a@b (") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.sender, "a@b"); }});
    // An address without a comment is kept to 79 characters; one followed by a comment, as in the
    // next row, to 80. Both limits are held here.
    rows.push_back({"ABS of 100 characters without comment",
                    Line("ABR", "Hans") + Line("ABS", Letters(100)) + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.sender, Letters(79)); }});
    rows.push_back({"ABS with a long address and comment",
                    Line("ABS", Letters(85) + " (" + Letters(50, 'A') + ")") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.sender, Letters(80)); }});
    rows.push_back({"EMP with a comment", Line("EMP", "a@b (Hans)") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, "a@b"); }});
    // The blank and the bracket come only after 80 letters, so the 79 characters that are kept
    // contain no comment to take off.
    rows.push_back({"EMP comment beyond 79 characters",
                    Line("EMP", Letters(80) + " (Hans)") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.recipient, Letters(79)); }});
    rows.push_back({"EDA of 17 characters", Line("EDA", "19961231235959W+0") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.shortDate, "9612312359"); }});
    // The short date is what follows the first two digits, at most ten characters: "19" leaves
    // nothing, "19961" leaves "961", and a full date leaves year, month, day, hour and minute.
    rows.push_back({"EDA of 2 characters", Line("EDA", "19") + "\r\n", "Z", nullptr});
    rows.push_back({"EDA of 5 characters", Line("EDA", "19961") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.shortDate, "961"); }});
    rows.push_back({"EDA of 20 characters", Line("EDA", "19961231235959W+0:00") + "\r\n", "Z",
                    [](MessageHeader& h) { Set(h.shortDate, "9612312359"); }});

    // Six of these lines reach the record; the others must pass without a trace. The subject is
    // cut from 45 letters to 40 and the message ID from 65 to 60, and LEN matches the four bytes
    // of "body".
    rows.push_back({"all 25 names, later lines overwriting earlier ones",
                    Line("EMP", "empf@box.zer") + Line("ABS", "abs@point.zer (Absender)") +
                        Line("BET", Letters(45)) + Line("ROT", "box.zer!hub") +
                        Line("MID", Letters(65)) + Line("EDA", "19961231235959W+0") +
                        Line("LEN", "4") + Line("BEZ", "ref@x") + Line("MAILER", "Mailer 1") +
                        Line("FILE", Letters(25)) + Line("DDA", Letters(16)) + Line("TYP", "BIN") +
                        Line("PRIO", "3") + Line("X-QV-ATT", "0001") + Line("EB", "") +
                        Line("STAT", "EB PM") + Line("X-QV-NTP", "30") + Line("X-QV-ARC", "") +
                        Line("X-QV-BOX", Letters(22)) + Line("X-QV-PNT", Letters(27)) +
                        Line("X-QV-BST", Letters(23)) + Line("X-QV-FTO", Letters(40)) +
                        Line("ABR", "Real Name") + Line("BIN", "") + Line("MAL", "Mal 2") +
                        Line("X-UNKNOWN", "ignored") + "\r\n",
                    "body", [](MessageHeader& h) {
                        Set(h.recipient, "empf@box.zer");
                        Set(h.subject, Letters(40));
                        Set(h.sender, "abs@point.zer");
                        Set(h.shortDate, "9612312359");
                        Set(h.messageId, Letters(60));
                        h.bodyLength = 4;
                    }});
    return rows;
}

TEST(ReadHeader, ZConnectRowsAtEveryWindowCapacity) {
    RunRows(BufferFormat::ZConnect, ZConnectRows());
}

// Joins bare lines, since a Zerberus header knows its fields by their position and not by a name.
std::string Zb(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) {
        s += line + "\r\n";
    }
    return s;
}

std::vector<Row> ZerberusRows() {
    std::vector<Row> rows;
    auto sample = [](MessageHeader& h) {
        Set(h.recipient, "EMPF@BOX.ZER");
        Set(h.subject, "Betreff");
        Set(h.sender, "ABS@POINT.ZER");
        Set(h.shortDate, "9612312359");
        Set(h.messageId, "mid@point");
    };
    // Varies only the eighth line, the length. Lines five and seven have no field in the record.
    auto withLength = [](const std::string& length) {
        return Zb({"EMPF@BOX.ZER", "Betreff", "ABS@POINT.ZER", "9612312359", "box.zer", "mid@point",
                   "T", length});
    };
    rows.push_back({"sample", withLength("5"), "Hallo", [sample](MessageHeader& h) {
                        sample(h);
                        h.bodyLength = 5;
                    }});
    // Tabs are taken off at both ends here, unlike after a LEN value in the other format, where a
    // trailing tab makes the header invalid.
    rows.push_back(
        {"length with blanks around", withLength(" \t12 \t"), "Z", [sample](MessageHeader& h) {
             sample(h);
             h.bodyLength = 12;
         }});
    rows.push_back({"length with a blank inside", withLength("1 2"), "Z", sample, false});
    rows.push_back({"empty length", withLength(""), "Z", sample, false});
    // Hexadecimal as in the other format: 15 * 16 + 15 = 255.
    rows.push_back({"length $FF", withLength("$FF"), "Z", [sample](MessageHeader& h) {
                        sample(h);
                        h.bodyLength = 255;
                    }});
    rows.push_back({"length -1", withLength("-1"), "Z", [sample](MessageHeader& h) {
                        sample(h);
                        h.bodyLength = -1;
                    }});
    rows.push_back(
        {"length line cut to 20 characters", withLength(std::string(20, '0') + "7"), "Z", sample});
    // The line keeps 20 characters: 19 zeros and the 1. The 7 is lost, so the length is 1; in the
    // row before all 20 are zeros and it is 0.
    rows.push_back({"length line cut inside the number", withLength(std::string(19, '0') + "17"),
                    "Z", [sample](MessageHeader& h) {
                        sample(h);
                        h.bodyLength = 1;
                    }});
    rows.push_back({"length junk", withLength("zwoelf"), "Z", sample, false});
    // The file ends before a length line came, which makes the header invalid, but the fields of
    // the lines read so far stand.
    rows.push_back({"seven lines only",
                    Zb({"EMPF@BOX.ZER", "Betreff", "ABS@POINT.ZER", "9612312359", "box.zer",
                        "mid@point", "T"}),
                    "", sample, false});
    rows.push_back({"file ends in the fourth line", Zb({"E", "B", "A"}) + "96", "",
                    [](MessageHeader& h) {
                        Set(h.recipient, "E");
                        Set(h.subject, "B");
                        Set(h.sender, "A");
                        Set(h.shortDate, "96");
                    },
                    false});
    // The same rule as for ZConnect: a complete header at the very end of the file is not valid,
    // even with a length of 0.
    rows.push_back({"file ends exactly after the eighth line", withLength("0"), "", sample, false});
    rows.push_back(
        {"one byte after the eighth line", withLength("1"), "Z", [sample](MessageHeader& h) {
             sample(h);
             h.bodyLength = 1;
         }});
    // The message ID is cut to 19 characters here, against 60 in a ZConnect header.
    rows.push_back({"sixth line of 30 characters",
                    Zb({"E", "B", "A", "D", "R", Letters(30), "Binaer", "0"}), "Z",
                    [](MessageHeader& h) {
                        Set(h.recipient, "E");
                        Set(h.subject, "B");
                        Set(h.sender, "A");
                        Set(h.shortDate, "D");
                        Set(h.messageId, Letters(19));
                    }});
    // Only the first line loses its trailing spaces, and only back to the tab; the second and
    // third keep theirs.
    rows.push_back({"first line trailing spaces off, second line keeps them",
                    Zb({"EMPF \t  ", "Betreff  ", "ABS  ", "", "", "", "", "0"}), "Z",
                    [](MessageHeader& h) {
                        Set(h.recipient, "EMPF \t");
                        Set(h.subject, "Betreff  ");
                        Set(h.sender, "ABS  ");
                    }});
    // An empty line ends nothing in this format. The eight lines are counted, whatever they hold.
    rows.push_back({"empty lines and an empty seventh line", Zb({"", "", "", "", "", "", "", "0"}),
                    "Z", nullptr});
    rows.push_back({"150000-byte route line",
                    Zb({"E", "B", "A", "9612312359", Letters(150000), "m", "T", "3"}), "abc",
                    [](MessageHeader& h) {
                        Set(h.recipient, "E");
                        Set(h.subject, "B");
                        Set(h.sender, "A");
                        Set(h.shortDate, "9612312359");
                        Set(h.messageId, "m");
                        h.bodyLength = 3;
                    }});
    // The limits by position: 79, 40, 79 and 10 characters. The route line of 300 letters only has
    // to be passed over without disturbing the message ID behind it.
    rows.push_back(
        {"long lines cut",
         Zb({Letters(100), Letters(50), Letters(90), Letters(12), Letters(300), "m", "Text", "3"}),
         "abc", [](MessageHeader& h) {
             Set(h.recipient, Letters(79));
             Set(h.subject, Letters(40));
             Set(h.sender, Letters(79));
             Set(h.shortDate, Letters(10));
             Set(h.messageId, "m");
             h.bodyLength = 3;
         }});
    // Traced: E, then "B", LF and "x" as one line, A with its Ctrl-Z, an empty date between two
    // CRs, R, M, T and 7. That makes eight lines, and the tail has the seven bytes the length
    // gives.
    rows.push_back({"CR-only line ends, lone LF, Ctrl-Z",
                    std::string("E\rB\nx\rA\x1a\r\n\rR\r\nM\r\nT\r7\r\n"), "1234567",
                    [](MessageHeader& h) {
                        Set(h.recipient, "E");
                        Set(h.subject, "B\nx");
                        Set(h.sender, "A\x1a");
                        Set(h.messageId, "M");
                        h.bodyLength = 7;
                    }});
    {
        // CR LF split across window borders: 7 (CR at 6), 2 and 400 (CR at
        // 399), 3 (CR at 404), 1000 (CR at 999); the last LF at 1009.
        Row row{"CR LF split across window borders", "", "Z", nullptr};
        // Six letters and CR LF; the second line then runs from offset 8 to 400, and "abc" has its
        // CR at 404.
        std::string recipient = PadLine(row.header, "", 6);
        PadLine(row.header, "", 399);
        row.header += "abc\r\n";
        PadLine(row.header, "", 999);
        // An empty route line, "m", an empty seventh line and the length 1: ten bytes, which bring
        // the header from 1001 to 1011.
        row.header += "\r\nm\r\n\r\n1\r\n";
        EXPECT_EQ(row.header.size(), 1011u);
        row.expect = [recipient](MessageHeader& h) {
            Set(h.recipient, recipient);
            Set(h.subject, Letters(40));
            Set(h.sender, "abc");
            Set(h.shortDate, Letters(10));
            Set(h.messageId, "m");
            h.bodyLength = 1;
        };
        rows.push_back(row);
    }
    return rows;
}

TEST(ReadHeader, ZerberusRowsAtEveryWindowCapacity) {
    RunRows(BufferFormat::ZerberusNetcall, ZerberusRows());
}

// A file of bytes that differ from their neighbours, to see which were read.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Neighbours differ by 7, or by 8 where i / 251 steps up. That second term also keeps the
        // pattern from repeating every 256 bytes, so a read from a wrong multiple of 256 is
        // noticed.
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return s;
}

TEST(BufferFile, ReadsAheadFromInsideTheLastBlockOrJustPastIt) {
    ScratchDir dir;
    // Room for two blocks after the first read and a far jump behind them.
    constexpr int64_t kSize = 3 * static_cast<int64_t>(kReadAheadSize) + 4000;
    const std::string bytes = Pattern(kSize);
    OpenBuffer open = Open(dir.Write("buffer", bytes));
    BufferFile& file = FreshBufferFile(open);
    // Has room for the longest request below, which asks for 1000 bytes more than a block and gets
    // only a block.
    std::vector<uint8_t> data(kReadAheadSize + 1000);

    struct Step {
        int64_t position;
        std::size_t length;
        // Less than `length` when the file ends first or when more than a block is asked for.
        std::size_t got;
        int64_t blockStart;  // where the block stands afterwards
        std::size_t blockFill;
    };
    // The steps build on each other, since each finds the block that the one before left, so their
    // order must stay. In the last two, the first shows 1000 bytes at kReadAheadSize + kNearJump;
    // the second starts kNearJump - 1 bytes past their end and therefore fetches a whole block.
    const Step steps[] = {
        {0, 1000, 1000, 0, 1000},                  // first read: only what is asked
        {500, 1000, 1000, 500, kReadAheadSize},    // starts inside, runs beyond: one big block
        {30000, 1000, 1000, 500, kReadAheadSize},  // served from the block
        {500 + kReadAheadSize - 10, 1000, 1000, 500 + kReadAheadSize - 10, kReadAheadSize},
        {500 + 2 * kReadAheadSize - 10, 7, 7, 500 + 2 * kReadAheadSize - 10, 7},  // at its end
        {kSize - 500, 1000, 500, kSize - 500, 500},  // far jump, short at the file's end
        {kSize - 1, 1, 1, kSize - 500, 500},         // last byte from the block
        {100, 10, 10, 100, 10},                      // before the block
        {105, 10, 10, 105, kReadAheadSize},          // inside, runs beyond
        {0, kReadAheadSize + 1000, kReadAheadSize, 0, kReadAheadSize},  // capped at one block
        // Past the stretch shown last: a jump of kNearJump reads only what is
        // asked, a shorter one (a small body stepped over) a whole block.
        {kReadAheadSize + kNearJump, 1000, 1000, kReadAheadSize + kNearJump, 1000},
        {kReadAheadSize + 2 * kNearJump + 999, 1000, 1000, kReadAheadSize + 2 * kNearJump + 999,
         kReadAheadSize},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("read at " + std::to_string(step.position));
        file.position = step.position;
        std::size_t got = 0;
        const uint8_t* view = nullptr;
        ASSERT_EQ(ViewFromBuffer(file, data.data(), step.length, &view, &got), 0);
        EXPECT_EQ(got, step.got);
        // The position moves by what was delivered, not by what was asked for.
        EXPECT_EQ(file.position, step.position + static_cast<int64_t>(got));
        // Compared where `view` points and not in `data`, because the call decides where the bytes
        // stand.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), got),
                  bytes.substr(static_cast<std::size_t>(step.position), got));
        // Start and fill tell whether the step was served from the block or fetched anew, and how
        // much it fetched; the bytes alone would not show that.
        EXPECT_EQ(file.blockStart, step.blockStart);
        EXPECT_EQ(file.blockFill, step.blockFill);
    }
    EXPECT_EQ(CloseFile(open.handle), 0);
}

// A buffer of messages with bodies from empty to beyond the read-ahead block,
// so that headers straddle a block's end and starts jump past it.
struct Walk {
    std::string bytes;
    // Noted while the file is built, so the walk is checked against the construction and not
    // against another read.
    std::vector<int64_t> starts;
    std::vector<int64_t> headerSizes;
};

Walk BuildWalk(BufferFormat format) {
    Walk walk;
    // A fixed seed gives the same file on every run, so a failure can be repeated and the checks
    // on straddles and jumps do not depend on luck.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are dropped before
        // the range is taken.
        return (seed >> 8) % range;
    };
    for (int i = 0; i < 400; ++i) {
        std::size_t bodySize = next(3000);
        // Messages 50, 147, 244 and 341 get a body larger than the read-ahead block, so the next
        // header starts beyond it. The first matching case wins.
        if (i % 97 == 50) {
            bodySize = 200000;
        } else if (i % 13 == 3) {
            bodySize = 0;  // the next header starts in the window just read
        } else if (i % 31 == 7) {
            // Between 150 and 1049 bytes short of a block, which brings the next header near the
            // block's end.
            bodySize = kReadAheadSize - 150 - next(900);
        }
        // Up to 1499 letters, so many headers are longer than one window and have to be read in
        // several.
        std::string route = Letters(next(1500));
        std::string id = "mid" + std::to_string(i);
        std::string header = format == BufferFormat::ZConnect
                                 ? Line("EMP", "empf@box") + Line("MID", id) + Line("ROT", route) +
                                       Line("LEN", std::to_string(bodySize)) + "\r\n"
                                 : Zb({"EMPF@BOX", "Betreff", "ABS@POINT", "9612312359", route, id,
                                       "T", std::to_string(bodySize)});
        walk.starts.push_back(static_cast<int64_t>(walk.bytes.size()));
        walk.headerSizes.push_back(static_cast<int64_t>(header.size()));
        // The walk needs at least one body byte in the last message, since a header at the file's
        // end is not valid; mind this when the count of messages or the seed is changed.
        walk.bytes += header + Pattern(bodySize);
    }
    return walk;
}

void CheckWalk(BufferFormat format, uint16_t capacity) {
    SCOPED_TRACE("window " + std::to_string(capacity));
    ScratchDir dir;
    const Walk walk = BuildWalk(format);
    OpenBuffer open = Open(dir.Write("buffer", walk.bytes));
    // Not the object FreshBufferFile hands out: that one is started over in every round, while
    // this one must keep its block from message to message.
    static BufferFile file;
    AttachBufferFile(file, open.handle, open.size);

    int straddles = 0;
    int jumps = 0;
    int64_t start = 0;
    std::size_t index = 0;
    while (start < open.size) {
        SCOPED_TRACE("message " + std::to_string(index) + " at " + std::to_string(start));
        // Guards the lookups by index below if the walk finds more messages than were built.
        ASSERT_LT(index, walk.starts.size());
        // Stops at the first wrong step; going on from a wrong start would only report errors that
        // follow from it.
        ASSERT_EQ(start, walk.starts[index]);
        // Taken before the read, which may replace the block.
        const int64_t blockEnd = file.blockStart + static_cast<int64_t>(file.blockFill);
        const bool inside = start >= file.blockStart && start < blockEnd;
        Result walked = ReadHeaderAt(format, file, start, capacity);
        Result fresh = ReadHeaderAt(format, FreshBufferFile(open), start, capacity);
        // Must hold before the size and length below are used for the next step.
        ASSERT_TRUE(walked.valid);
        EXPECT_EQ(walked.headerSize, walk.headerSizes[index]);
        EXPECT_EQ(Str(walked.header.messageId), "mid" + std::to_string(index));
        EXPECT_EQ(walked.headerSize, fresh.headerSize);
        EXPECT_EQ(fresh.valid, true);
        EXPECT_EQ(Describe(walked.header), Describe(fresh.header));
        // Counts headers that begin in the block and end beyond it; the next line counts starts
        // that lie past the block altogether.
        straddles += inside && start + walked.headerSize > blockEnd ? 1 : 0;
        jumps += !inside && start > blockEnd ? 1 : 0;
        // Steps by what was read and not by the noted starts, as a real walk has to, so an error
        // in either number shows at the next message.
        start += walked.headerSize + walked.header.bodyLength;
        ++index;
    }
    EXPECT_EQ(start, open.size);
    EXPECT_EQ(index, walk.starts.size());
    // The fixture must exercise both ways of reading.
    EXPECT_GT(straddles, 0);
    EXPECT_GT(jumps, 0);
    EXPECT_EQ(CloseFile(open.handle), 0);
}

// Each format runs once with its own window and once with a tiny one, where nearly every line
// crosses a window border.
TEST(ReadHeader, WalkWithReadAheadMatchesFreshReads) {
    CheckWalk(BufferFormat::ZConnect, kZConnectWindow);
    CheckWalk(BufferFormat::ZConnect, 7);
    CheckWalk(BufferFormat::ZerberusNetcall, kZerberusWindow);
    CheckWalk(BufferFormat::ZerberusNetcall, 3);
}

// The tool's own entry point picks the window by format; the result is the
// same as at any other capacity.
TEST(ReadHeader, DefaultWindowPerFormat) {
    ScratchDir dir;
    for (BufferFormat format : {BufferFormat::ZConnect, BufferFormat::ZerberusNetcall}) {
        const Walk walk = BuildWalk(format);
        OpenBuffer open = Open(dir.Write("buffer", walk.bytes));
        static HeaderRead read;
        BufferFile& file = FreshBufferFile(open);
        // No position is set, so the read begins where AttachBufferFile leaves the file. That has
        // to be its start, as the size is compared with the first header's.
        EXPECT_TRUE(ReadHeader(format, file, window, read).ok());
        // Copied before the next read, which goes through the same file object and window buffer.
        const Result viaDefault = FromRead(read);
        Result viaOne = ReadHeaderAt(format, FreshBufferFile(open), 0, 1);
        EXPECT_TRUE(viaDefault.valid);
        EXPECT_EQ(viaDefault.headerSize, walk.headerSizes[0]);
        EXPECT_EQ(viaDefault.headerSize, viaOne.headerSize);
        EXPECT_EQ(Describe(viaDefault.header), Describe(viaOne.header));
        EXPECT_EQ(CloseFile(open.handle), 0);
    }
}

// A read that fails while the parser reads on ends nothing: the reader hands
// the failure back, with the place of the failed call, and the caller decides.
TEST(ReadHeader, FailedReadIsHandedBackWithItsPlace) {
    ScratchDir dir;
    // A header that starts inside the read-ahead block and runs past its end.
    const std::size_t start = kReadAheadSize - 500;
    // Never parsed: the filler only moves the header to 500 bytes before the block's end.
    std::string bytes(start, 'x');
    bytes += "EMP: a@b\r\n";
    // Each line is 207 bytes long. Even the Zerberus reader, which stops after eight lines, needs
    // 10 + 7 * 207 = 1459 bytes and so must read past the 500 that are in the block.
    while (bytes.size() < kReadAheadSize + 2000) {
        bytes += "ABS: " + std::string(200, 'a') + "\r\n";
    }
    bytes += "\r\n";
    for (BufferFormat format : {BufferFormat::ZConnect, BufferFormat::ZerberusNetcall}) {
        OpenBuffer open = Open(dir.Write("buffer", bytes));
        BufferFile& file = FreshBufferFile(open);
        const uint8_t* data = nullptr;
        std::size_t got = 0;
        // Fills the block while the file is still open, so that the header's first 500 bytes can
        // be had without another read.
        ASSERT_EQ(ViewBlockAt(file, 0, &data, &got), 0);
        ASSERT_EQ(got, kReadAheadSize);
        ASSERT_EQ(CloseFile(open.handle), 0);  // every later read of the file fails
        static HeaderRead read;
        file.position = static_cast<int64_t>(start);
        // The first window of 400 still fits into those 500 bytes; the failure comes only when the
        // parser asks for more, with part of the header already taken in.
        const Outcome outcome = ReadHeaderWithCapacity(format, file, window, 400, read);
        ExpectFailedIn(outcome, "header/header_window.cpp");
    }
}

}  // namespace
}  // namespace puftest

namespace puftest {
namespace {

// Where a repair writes a corrected length: the line that gave the length
// (its first byte and its CR) and the header's last line, whatever the
// window's capacity and however long the lines before them.
TEST(ReadHeader, LengthLinePlaceAtEveryWindowCapacity) {
    struct Place {
        const char* name;
        BufferFormat format;
        std::string header;
        std::string lengthLine;  // as it stands in the header; empty: none
        std::string lastLine;    // the header's last line, from its first byte
    };
    // Longer than the 255 characters kept of a line, so the offsets behind it are right only if
    // the skipped rest is counted too.
    const std::string longValue(300, 'b');
    // In ZConnect the last line is the empty one, while in the other format the length line is
    // itself the last. Some lengths do not convert ("4x"), as it is just such a line that may need
    // correcting, and one LEN line has its CR beyond the characters that are kept.
    const Place places[] = {
        {"LEN in the middle", BufferFormat::ZConnect, "EMP: a@b\r\nLEN: 12\r\nBET: x\r\n\r\n",
         "LEN: 12\r", "\r\n"},
        {"the last of two, lower case, CR alone", BufferFormat::ZConnect,
         "LEN: 3\r\nBET: " + longValue + "\rlen:\t 4x \r\r\n", "len:\t 4x \r", "\r\n"},
        {"no LEN line", BufferFormat::ZConnect, "EMP: a@b\r\nBET: " + longValue + "\r\n\r\n", "",
         "\r\n"},
        {"LEN line of 300 bytes", BufferFormat::ZConnect,
         "EMP: a@b\r\nLEN: " + std::string(294, '0') + "12\r\n\r\n",
         "LEN: " + std::string(294, '0') + "12\r", "\r\n"},
        {"eighth line with blanks", BufferFormat::ZerberusNetcall,
         "E\r\nB\r\nA\r\n9612312359\r\n" + longValue + "\r\nM\r\nT\r\n 4 x \r\n", " 4 x \r",
         " 4 x \r\n"},
    };
    ScratchDir dir;
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        OpenBuffer open = Open(dir.Write("buffer", p.header + "Inhalt"));
        // The search runs from the end because the last LEN line counts; -1 stands for a header
        // without one. In the first case the EMP line takes 10 bytes, so the LEN line starts at
        // 10.
        const int64_t lengthStart =
            p.lengthLine.empty() ? -1 : static_cast<int64_t>(p.header.rfind(p.lengthLine));
        // lengthLine includes the CR as its last byte, hence the 1 taken off: 10 + 8 - 1 = 17 in
        // the first case.
        const int64_t lengthCr =
            p.lengthLine.empty() ? -1 : lengthStart + static_cast<int64_t>(p.lengthLine.size()) - 1;
        // In the first case 29 bytes less the 2 of the empty line, so 27.
        const auto lastStart = static_cast<int64_t>(p.header.size() - p.lastLine.size());
        for (uint16_t capacity : kCapacities) {
            SCOPED_TRACE("window " + std::to_string(capacity));
            static HeaderRead read;
            BufferFile& file = FreshBufferFile(open);
            file.position = 0;
            EXPECT_TRUE(ReadHeaderWithCapacity(p.format, file, window, capacity, read).ok());
            // Whole and not valid is asked for here, since a header with a length that does not
            // convert is still complete and its places must be right.
            EXPECT_TRUE(IsWhole(read.status));
            EXPECT_EQ(read.headerSize, static_cast<int64_t>(p.header.size()));
            EXPECT_EQ(read.lengthLineStart, lengthStart);
            EXPECT_EQ(read.lengthLineCr, lengthCr);
            EXPECT_EQ(read.lastLineStart, lastStart);
        }
        EXPECT_EQ(CloseFile(open.handle), 0);
    }
}

}  // namespace
}  // namespace puftest
