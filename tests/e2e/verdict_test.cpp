// What the end test makes of a last message that runs past the file's end, on
// the real binary: a torn body is offered for the cut, a wrong length with
// readable mail behind it is a corrupt buffer; and the answer given on the
// command line.
#include <gtest/gtest.h>

#include <string>

#include "buffers.h"
#include "tool_runner.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

constexpr Format kFormats[] = {Format::ZConnect, Format::Zerberus};

std::string Examples(const std::string& name) {
    return std::string(PUFTEST_EXAMPLES_DIR) + "/" + name;
}

// Every line of the text with "> " in front, as a reply quotes it.
std::string Quoted(const std::string& text) {
    std::string quoted = "> ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        quoted += text[i];
        if (text[i] == '\n' && i + 1 < text.size()) {
            quoted += "> ";
        }
    }
    return quoted;
}

// The README's example: the second of three messages says LEN: 450, its body
// has 45 bytes. The cut would take the whole third message along.
TEST(Verdict, WrongLengthExampleIsCorruptAndNeverCut) {
    const std::string original = ReadFileBytes(Examples("wrong-len.puf"));
    ASSERT_EQ(original.size(), 559u);
    const Summary second{"anna@punkt.zer", "Termin", "karl@kiste.zer", "2a2b@punkt.zer"};
    for (const char* option : {"", "-y"}) {
        SCOPED_TRACE(std::string("option '") + option + "'");
        ScratchDir dir;
        const std::string path = dir.Write("wrong-len.puf", original);
        std::vector<std::string> args;
        if (*option != '\0') {
            args.emplace_back(option);
        }
        args.push_back(path);
        ToolResult r = RunTool(args, {.input = "j\r\n"});
        EXPECT_EQ(r.out,
                  Prelude(Format::ZConnect) + CounterSequence(2) + CorruptWithSummary(second));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), original);
    }
}

// A last message whose declared end lies past the file's end: what follows
// its body start decides between a torn body and a lying length.
TEST(Verdict, WhatFollowsATornBodyDecides) {
    struct Case {
        const char* name;
        std::string (*tail)(Format format);
        bool corrupt;
    };
    const Case cases[] = {
        // A transfer broke, then new mail was appended behind the torn message.
        {"torn_then_appended",
         [](Format f) {
             return Declared(f, 3, "4000", "Hallo, dies ist der Anfang\r\n") + Samples(f, 4, 5);
         },
         true},
        // The same with the new mail glued to the torn bytes mid-line: a
        // ZCONNECT header is found where it begins; a Zerberus one, which has
        // no names, is found at the torn line's start, its date line four
        // lines on.
        {"appended_mid_line",
         [](Format f) { return Declared(f, 3, "4000", "Hallo, dies ist der") + Sample(f, 4); },
         true},
        // A forwarded message quoted in the torn body is text, not a header.
        {"quoted_message_in_body",
         [](Format f) {
             return Declared(f, 3, "4000", "Weitergeleitet:\r\n" + Quoted(Sample(f, 7)));
         },
         false},
        {"plain_torn_body",
         [](Format f) { return Declared(f, 3, "4000", "Hallo, dies ist der Anfang"); }, false},
        // A megabyte of header lines and no empty line: every line could
        // begin a header, none ends (the search reads it a bounded number of
        // times).
        {"torn_body_of_header_lines",
         [](Format f) {
             std::string lines;
             while (lines.size() < 1000000) {
                 lines += "EMP: otto@box.zer\r\nABS: anna@punkt.zer\r\nBET: Alt\r\n";
             }
             return Declared(f, 3, "2000000", lines);
         },
         false},
    };
    for (Format format : kFormats) {
        for (const Case& c : cases) {
            const bool corrupt = c.corrupt;
            SCOPED_TRACE(std::string(FormatName(format)) + " " + c.name);
            const std::string tail = c.tail(format);
            const std::string bytes = Samples(format, 1, 2) + tail;
            BufferRun run = RunOnBuffer(bytes, "j\r\n");
            const std::string report = corrupt
                                           ? CorruptWithSummary(SampleSummary(format, 3))
                                           : IncompleteQuestion(SampleSummary(format, 3),
                                                                static_cast<int64_t>(tail.size())) +
                                                 kRemovedEnd;
            EXPECT_EQ(run.result.out, Prelude(format) + CounterSequence(3) + report);
            EXPECT_EQ(run.result.exitCode, corrupt ? 1 : 0);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.fileAfter, corrupt ? bytes : Samples(format, 1, 2));
        }
    }
}

// --yes and --no answer the question on the command line, shown as a typed
// answer; standard input is not read. Options count before and after the
// name, until "--".
TEST(Verdict, AnswerGivenOnTheCommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // arguments before the buffer's name
        std::vector<std::string> after;   // arguments after it
        std::string input;
        bool removes;
        std::string echo;  // what stands after the question
    };
    const Case cases[] = {
        {"yes", {"--yes"}, {}, "n\r\n", true, "j\r\n"},
        {"y", {"-y"}, {}, "", true, "j\r\n"},
        {"no", {"--no"}, {}, "j\r\n", false, "n\r\n"},
        {"n", {"-n"}, {}, "j\r\n", false, "n\r\n"},
        {"last_one_decides_no", {"-y", "-n"}, {}, "j\r\n", false, "n\r\n"},
        {"last_one_decides_yes", {"-n", " --yes "}, {}, "n\r\n", true, "j\r\n"},
        {"options_end", {"-y", "--"}, {}, "n\r\n", true, "j\r\n"},
        {"after_the_name", {}, {"-y"}, "n\r\n", true, "j\r\n"},
        {"after_the_name_last_one_decides", {}, {"-y", "--no"}, "j\r\n", false, "n\r\n"},
        {"before_and_after_the_name", {"--no"}, {" -y "}, "n\r\n", true, "j\r\n"},
        {"combined_yes_then_no", {"-yn"}, {}, "j\r\n", false, "n\r\n"},
        {"combined_after_the_name", {}, {"-nny"}, "n\r\n", true, "j\r\n"},
        {"after_the_end_of_options_ignored", {"--"}, {"-y"}, "n\r\n", false, ""},
        {"not_an_option_ignored_after_the_name", {}, {"-yx"}, "n\r\n", false, ""},
    };
    for (Format format : kFormats) {
        const std::string sound = Samples(format, 1, 2);
        const std::string torn = Declared(format, 3, "4000", "Hallo, dies ist der Anfang");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + c.name);
            ScratchDir dir;
            const std::string path = dir.Write("test.puf", sound + torn);
            std::vector<std::string> args = c.before;
            args.push_back(path);
            args.insert(args.end(), c.after.begin(), c.after.end());
            ToolResult r = RunTool(args, {.input = c.input});
            EXPECT_EQ(r.out, Prelude(format) + CounterSequence(3) +
                                 IncompleteQuestion(SampleSummary(format, 3),
                                                    static_cast<int64_t>(torn.size())) +
                                 c.echo + (c.removes ? kRemovedEnd : kSoundEnd));
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadFileBytes(path), c.removes ? sound : sound + torn);
        }
    }
}

// After "--" an argument that looks like an option is the name.
TEST(Verdict, FileNamedLikeAnOptionAfterTheEnd) {
    const std::string sound = Samples(Format::ZConnect, 1, 2);
    const std::string torn = Declared(Format::ZConnect, 3, "4000", "Hallo");
    ScratchDir dir;
    dir.Write("-y", sound + torn);
    ToolResult r = RunTool({"--", "-y"}, {.input = "n\r\n", .workingDirectory = dir.path()});
    EXPECT_EQ(r.out, Prelude(Format::ZConnect) + CounterSequence(3) +
                         IncompleteQuestion(ZcSummary(3), static_cast<int64_t>(torn.size())) +
                         kSoundEnd);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir.path() + "/-y"), sound + torn);
}

}  // namespace
}  // namespace puftest::testing
