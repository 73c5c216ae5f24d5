// The format decision on the first header block, and what the walk then makes
// of the buffer: the whole transcript, the exit code and the untouched file.
#include <gtest/gtest.h>

#include <algorithm>

#include "buffers.h"
#include "tool_runner.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

struct FormatCase {
    const char* name;
    std::string bytes;
    Format format;
    std::string afterPrelude;  // everything the run writes after the progress line text
    int exitCode;
};

std::string LfOnly(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

const std::string kSoundOfOne = CounterSequence(1) + kSoundEnd;

// A ZCONNECT header whose four prefixes stand in another order, one of them
// twice, with unknown lines among them.
const std::string kShuffled = ZcMessage({{"X-Irgendwas", "1"},
                                         {"BET", "Betreff 1"},
                                         {"MID", "mid1@point.zer"},
                                         {"EDA", "19961231235959W+0"},
                                         {"EMP", "empf1@box.zer"},
                                         {"BET", "Betreff 1"},
                                         {"ABS", "abs1@point.zer"}},
                                        "Hallo Welt\r\n");

std::vector<FormatCase> Cases() {
    const std::string body = "Hallo Welt\r\n";
    const std::string wideValue(300, 'x');
    return {
        {"zconnect_header", ZcSample(1), Format::ZConnect, kSoundOfOne, 0},
        {"prefixes_in_any_order_repeated", kShuffled, Format::ZConnect, kSoundOfOne, 0},
        {"lower_and_mixed_case_prefixes",
         ZcMessage({{"emp", "empf1@box.zer"},
                    {"aBs", "abs1@point.zer (Absender 1)"},
                    {"Eda", "19961231235959W+0"},
                    {"bet", "Betreff 1"},
                    {"mId", "mid1@point.zer"}},
                   body),
         Format::ZConnect, kSoundOfOne, 0},
        // Only the first four bytes of a line longer than the line holder count.
        {"long_line_counts_on_its_first_four_bytes",
         ZcMessage({{"EMP", wideValue}, {"ABS", "a@b"}, {"EDA", "1"}, {"BET", "b"}}, body),
         Format::ZConnect, kSoundOfOne, 0},
        // The prefix lines are exactly the four characters, with no value.
        {"prefixes_with_empty_values", "EMP:\r\nABS:\r\nEDA:\r\nBET:\r\nLEN: 2\r\n\r\nab",
         Format::ZConnect, kSoundOfOne, 0},
        // Read as Zerberus lines, the ZCONNECT header puts "Hallo Welt" where
        // the length belongs, or the file ends inside the eight lines.
        {"header_missing_subject",
         ZcMessage({{"EMP", "empf1@box.zer"},
                    {"ABS", "abs1@point.zer"},
                    {"EDA", "19961231235959W+0"},
                    {"MID", "mid1@point.zer"}},
                   body),
         Format::Zerberus, kCorruptEnd, 1},
        {"space_before_a_prefix",
         ZcMessage({{"EMP", "empf1@box.zer"},
                    {"ABS", "abs1@point.zer"},
                    {" BET", "Betreff 1"},
                    {"EDA", "19961231235959W+0"},
                    {"MID", "mid1@point.zer"}},
                   body),
         Format::Zerberus, kCorruptEnd, 1},
        {"space_between_prefix_and_colon",
         ZcMessage({{"EMP", "empf1@box.zer"},
                    {"ABS", "abs1@point.zer"},
                    {"BET ", "Betreff 1"},
                    {"EDA", "19961231235959W+0"},
                    {"MID", "mid1@point.zer"}},
                   body),
         Format::Zerberus, kCorruptEnd, 1},
        {"first_line_empty", "\r\n" + ZcSample(1), Format::Zerberus, kCorruptEnd, 1},
        {"prefix_only_after_the_first_empty_line",
         ZcMessage({{"EMP", "empf1@box.zer"},
                    {"ABS", "abs1@point.zer"},
                    {"EDA", "19961231235959W+0"},
                    {"MID", "mid1@point.zer"}},
                   "BET: Betreff 1\r\n"),
         Format::Zerberus, kCorruptEnd, 1},
        {"empty_file", "", Format::Zerberus, kEmptyEnd, 1},
        {"ctrl_z_first", "\x1a" + ZcSample(1), Format::Zerberus, kCorruptEnd, 1},
        {"ctrl_z_inside_the_first_block",
         ZcMessage({{"EMP", "empf1@box.zer"},
                    {"ABS", "abs1@point.zer"},
                    {"\x1a"
                     "EDA",
                     "19961231235959W+0"},
                    {"BET", "Betreff 1"}},
                   body),
         Format::Zerberus, kCorruptEnd, 1},
        // No CR at all: one line, which the Zerberus reading runs to the end of
        // the file.
        {"lf_only_line_ends", LfOnly(ZcSample(1)), Format::Zerberus, kCorruptEnd, 1},
        {"zerberus_header", ZbSample(1), Format::Zerberus, kSoundOfOne, 0},
        // The Zerberus header has no empty line, so the reading runs on into
        // the body, whose lines hold all four prefixes; read as ZCONNECT, the
        // first header line then has no colon.
        {"zerberus_body_with_the_four_prefixes",
         ZbSample(1, "EMP: a\r\nABS: b\r\nEDA: c\r\nBET: d\r\n\r\n"), Format::ZConnect, kCorruptEnd,
         1},
    };
}

TEST(FormatDetection, TranscriptAndFileForEveryKindOfFirstBlock) {
    for (const FormatCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        BufferRun run = RunOnBuffer(c.bytes);
        EXPECT_EQ(run.result.out, Prelude(c.format) + c.afterPrelude);
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.fileAfter, c.bytes);
    }
}

}  // namespace
}  // namespace puftest::testing
