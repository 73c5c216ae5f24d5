// Random buffers and random answers from fixed seeds. Buffers laid out by
// the generator are checked against the outcome their layout dictates, to
// the byte; buffers mangled afterwards (bytes changed, inserted, deleted,
// lengths replaced) only against what must hold for any input: the file is
// either unchanged or cut at the start of its last message, and cut only
// after an answer that begins with j or J.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "buffers.h"
#include "reliability_support.h"

namespace puftest::testing {
namespace {

// Letters, digits, blanks inside, a lone LF inside, and code page 437
// letters; no colon, so no Zerberus line can pass for a keyword line.
std::string RandomText(SplitMix& rng, std::size_t maxLength) {
    static const std::string kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.@-_!  \t\n\x81\x84\x94\xe1";
    // The length runs from 0 to maxLength, so empty values occur as well.
    std::string text(rng.Below(maxLength + 1), ' ');
    for (char& c : text) {
        c = kAlphabet[rng.Below(kAlphabet.size())];
    }
    // Blanks at the ends and an LF at the start would be stripped or taken
    // as part of a line end; keep values plain.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
        // The front is mended first: a text of one blank becomes "v" and then passes the check of
        // its last character.
        text.front() = 'v';
    }
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.back() = 'w';
    }
    return text;
}

std::string RandomBody(SplitMix& rng, bool colonAllowed) {
    // Either empty or 1 to 80 bytes of any value. CR, LF and NUL can all occur, so only the
    // declared length tells where a body ends.
    std::string body(rng.Chance(15) ? 0 : rng.Below(80) + 1, '\0');
    for (char& c : body) {
        c = static_cast<char>(rng.Below(256));
        if (c == ':' && !colonAllowed) {
            c = ';';
        }
    }
    return body;
}

// A bare CR is also used as a line end. Whatever follows it must not begin with LF, or the two
// would read as one CR LF; the message generators see to that for the body.
std::string LineEnd(SplitMix& rng) {
    return rng.Chance(80) ? "\r\n" : "\r";
}

// Writes the same length in different spellings: 80 can come out as "80", "0080" or "$50".
std::string LengthText(SplitMix& rng, std::size_t length) {
    if (rng.Chance(20)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "$%zX", length);
        return hex;
    }
    return (rng.Chance(20) ? "00" : "") + std::to_string(length);
}

std::string RandomCase(SplitMix& rng, const std::string& name) {
    if (!rng.Chance(20)) {
        return name;
    }
    std::string lower = name;
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower;
}

LaidMessage RandomZc(SplitMix& rng, bool first) {
    std::string body = RandomBody(rng, true);
    std::vector<ZcLine> lines;
    auto add = [&](const std::string& name, const std::string& value) {
        // The braces fix the order of the random draws from left to right. As function arguments
        // they could be drawn in either order, and a seed would no longer give the same buffer
        // everywhere.
        lines.push_back({RandomCase(rng, name), value, LineEnd(rng)});
    };
    // The first message carries all four of EMP, ABS, EDA and BET; later ones may lack some of
    // them.
    const bool always = first;
    if (always || rng.Chance(85)) {
        add("EMP", rng.Chance(10) ? "" : RandomText(rng, 60));
    }
    if (always || rng.Chance(85)) {
        std::string sender = rng.Chance(10) ? "" : RandomText(rng, 50);
        if (!sender.empty() && rng.Chance(40)) {
            sender += " (" + RandomText(rng, 20) + ")";
        }
        add("ABS", sender);
    }
    if (always || rng.Chance(85)) {
        add("EDA", rng.Chance(70) ? "19961231235959W+0" : RandomText(rng, 17));
    }
    if (always || rng.Chance(85)) {
        add("BET", RandomText(rng, 40));
    }
    if (rng.Chance(70)) {
        add("MID", RandomText(rng, 60));
    }
    if (rng.Chance(40)) {
        add("ROT", RandomText(rng, 80));
    }
    if (rng.Chance(30)) {
        // The value holds a colon of its own, so only the first colon of the line may separate
        // name from value.
        add("X-Zusatz", RandomText(rng, 30) + ": mit Doppelpunkt");
    }
    if (rng.Chance(15)) {
        add("EB", "");
    }
    // LEN is left out only when the body is empty, so a header without it still describes its
    // message correctly.
    if (!body.empty() || rng.Chance(50)) {
        add("LEN", LengthText(rng, body.size()));
    }
    // Shuffles from the back, swapping each line with one at or before it. LEN can thus stand
    // anywhere in the header, not just last.
    for (std::size_t i = lines.size(); i > 1; --i) {
        std::swap(lines[i - 1], lines[rng.Below(i)]);
    }
    const std::string finalEnd = LineEnd(rng);
    // A body starting with LF after a bare CR would lose that byte to the line end. Replacing the
    // byte instead of removing it keeps the length already written in LEN right.
    if (finalEnd == "\r" && !body.empty() && body[0] == '\n') {
        body[0] = 'n';
    }
    return ZcFromLines(lines, finalEnd, body);
}

// Builds the eight header lines in fixed order. They carry no keywords, so position alone gives
// them meaning and nothing is shuffled here; the length comes last, directly before the body.
LaidMessage RandomZb(SplitMix& rng) {
    std::string body = RandomBody(rng, false);
    static const char* const kTypes[] = {"T", "B", "", "Text"};
    std::string length = LengthText(rng, body.size());
    if (rng.Chance(20)) {
        length = " \t" + length + "  ";
    }
    std::string recipient = RandomText(rng, 60);
    if (rng.Chance(15)) {
        recipient += "   ";
    }
    const std::vector<std::string> lines = {
        recipient,           RandomText(rng, 40), RandomText(rng, 60),  RandomText(rng, 10),
        RandomText(rng, 80), RandomText(rng, 19), kTypes[rng.Below(4)], length};
    std::vector<std::string> ends;
    for (int i = 0; i < 8; ++i) {
        ends.push_back(LineEnd(rng));
    }
    // Only the end of the length line touches the body, hence index 7.
    if (ends[7] == "\r" && !body.empty() && body[0] == '\n') {
        body[0] = 'n';
    }
    return ZbFromLines(lines, ends, body);
}

// An answer and whether it counts as a yes. The first byte alone decides: "jn" is a yes, while a
// blank, tab, LF or 0x1A before the j makes it a no, as does empty input.
struct Answer {
    std::string text;
    bool yes;
};

const std::vector<Answer> kAnswers = {
    {"j\r\n", true},     {"J\r\n", true},      {"ja\r\n", true},    {"Jawohl", true},
    {"j", true},         {"jn\r\n", true},     {"n\r\n", false},    {"N\r\n", false},
    {"nein\r\n", false}, {"\r\n", false},      {"", false},         {" j\r\n", false},
    {"x\r\n", false},    {"\x1aj\r\n", false}, {"\xff\r\n", false}, {"\nj\r\n", false},
    {"\tJ\r\n", false},
};

// Applies one to four changes in turn, each at a position drawn from the current size. When the
// bytes have run out the position is 0, which erase and insert still accept.
void Mangle(SplitMix& rng, std::string& bytes) {
    const std::size_t changes = 1 + rng.Below(4);
    for (std::size_t i = 0; i < changes; ++i) {
        const std::size_t at = bytes.empty() ? 0 : rng.Below(bytes.size());
        switch (rng.Below(5)) {
            case 0:
                if (!bytes.empty()) {
                    bytes[at] = static_cast<char>(rng.Below(256));
                }
                break;
            case 1:
                bytes.erase(at, rng.Below(10) + 1);
                break;
            case 2: {
                std::string inserted(rng.Below(10) + 1, '\0');
                for (char& c : inserted) {
                    c = static_cast<char>(rng.Below(256));
                }
                bytes.insert(at, inserted);
                break;
            }
            case 3:
                bytes += RandomText(rng, 20);
                break;
            default: {
                // Another length: negative, zero, huge, hexadecimal.
                static const char* const kLengths[] = {
                    "-5", "0", "99999999", "$7FFFFFFF", "-$10", "2147483647", "-2147483647", "1"};
                // Looks from the drawn position onward, then from the start. Only the upper-case
                // spelling is found; without a match this change does nothing.
                std::size_t line = bytes.find("LEN: ", at);
                if (line == std::string::npos) {
                    line = bytes.find("LEN: ");
                }
                if (line != std::string::npos) {
                    // Replaces the text after "LEN: " up to the CR. If the CR is gone, nothing is
                    // removed and the new length lands before the old one: "LEN: 12" with "-5"
                    // becomes "LEN: -512".
                    std::size_t end = bytes.find('\r', line);
                    bytes.replace(line + 5, end == std::string::npos ? 0 : end - line - 5,
                                  kLengths[rng.Below(8)]);
                }
                break;
            }
        }
    }
}

// The byte count of the question, or -1 when no question was asked.
int64_t AskedBytes(const std::string& out) {
    const std::string ask = "letzte Nachricht entfernen (";
    std::size_t at = out.find(ask);
    if (at == std::string::npos) {
        return -1;
    }
    std::size_t end = out.find(" Bytes) (j/n)? ", at);
    if (end == std::string::npos) {
        return -1;
    }
    // Takes the digits between the two fixed texts: "entfernen (38 Bytes) (j/n)? " gives 38.
    return std::stoll(out.substr(at + ask.size(), end - at - ask.size()));
}

TEST(RandomBuffers, FileIsUnchangedOrCutAtTheLastMessage) {
    ScratchDir dir;
    std::map<std::string, int> tally;
    constexpr uint64_t kCases = 400;
    for (uint64_t seed = 1; seed <= kCases; ++seed) {
        // Each case has its own generator, so a seed can be repeated alone. An added or removed
        // draw changes everything drawn after it in the same case.
        SplitMix rng(seed);
        LaidBuffer buffer{rng.Chance(50) ? Format::ZConnect : Format::Zerberus, {}};
        const std::size_t count = 1 + rng.Below(14);
        for (std::size_t i = 0; i < count; ++i) {
            buffer.messages.push_back(buffer.format == Format::ZConnect ? RandomZc(rng, i == 0)
                                                                        : RandomZb(rng));
        }
        const std::string whole = buffer.Bytes();
        std::size_t length = whole.size();
        if (rng.Chance(70)) {
            // Mostly inside the last message's body, where the question comes.
            const std::size_t bodyStart =
                buffer.Starts()[count - 1] + buffer.messages.back().headerSize;
            // With 300 bytes and the last body starting at 250, the cut usually falls between 250
            // and 300, where 300 leaves the buffer whole. One time in four it falls anywhere from
            // 0 to 300, perhaps inside an earlier message.
            length = rng.Chance(25) ? rng.Below(whole.size() + 1)
                                    : bodyStart + rng.Below(whole.size() - bodyStart + 1);
        }
        const bool mangled = rng.Chance(35);
        std::string bytes = whole.substr(0, length);
        if (mangled) {
            Mangle(rng, bytes);
        }
        const Answer& answer = kAnswers[rng.Below(kAnswers.size())];
        SCOPED_TRACE("seed " + std::to_string(seed) + (mangled ? ", mangled" : "") + ", answer \"" +
                     answer.text + "\"");

        const std::string path = dir.Write("puffer.puf", bytes);
        ToolResult r =
            RunTool({"puffer.puf"}, {.input = answer.text, .workingDirectory = dir.path()});
        const std::string after = ReadFileBytes(path);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "exit code " << r.exitCode;

        const int64_t asked = AskedBytes(r.out);
        if (asked >= 0 && answer.yes) {
            // Both bounds must hold before the subtraction below, which is unsigned and would wrap
            // if more bytes were asked for than the file has.
            ASSERT_GT(asked, 0);
            ASSERT_LE(asked, static_cast<int64_t>(bytes.size()));
            // The cut must match the number shown to the user: 300 bytes and a question about 38
            // leave the first 262.
            EXPECT_EQ(after, bytes.substr(0, bytes.size() - static_cast<std::size_t>(asked)));
            EXPECT_TRUE(r.out.ends_with(kRemovedEnd));
        } else {
            EXPECT_EQ(after, bytes) << "changed without a yes";
        }

        std::string kind;
        if (mangled) {
            kind = asked < 0    ? "mangled, no question"
                   : answer.yes ? "mangled, cut"
                                : "mangled, declined";
        } else {
            // The prediction comes from the layout and the cut length, not from the bytes. After
            // mangling the layout no longer describes the file, so this comparison is left to
            // untouched buffers.
            const Prediction p = Predict(buffer, length);
            EXPECT_EQ(r.exitCode, ExpectedExitCode(p));
            EXPECT_EQ(r.out, ExpectedTranscript(buffer, p, answer.yes));
            if (p.outcome == Outcome::Incomplete) {
                EXPECT_EQ(asked, p.removeBytes);
            }
            kind = std::string(OutcomeName(p.outcome)) +
                   (p.outcome == Outcome::Incomplete ? (answer.yes ? ", cut" : ", declined") : "");
        }
        // The tally decides nothing; its printout shows how often each outcome came up, so a kind
        // that the seeds no longer reach can be noticed.
        ++tally[kind];
        if (::testing::Test::HasFailure()) {
            return;  // the seed above reproduces it
        }
    }
    std::string summary;
    for (const auto& [kind, n] : tally) {
        summary += " " + kind + ": " + std::to_string(n) + ";";
    }
    std::printf("[random] %llu cases:%s\n", static_cast<unsigned long long>(kCases),
                summary.c_str());
}

}  // namespace
}  // namespace puftest::testing
