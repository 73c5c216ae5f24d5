// The run sequence: name, format, check, verdict.
#include "driver/run.h"

#include <cstring>

#include "base/console.h"
#include "base/ending.h"
#include "base/messages.h"
#include "base/version.h"
#include "detect/detect_format.h"
#include "walk/console_summary.h"

namespace puftest {

namespace {

bool Is(FileName name, const char* text) {
    return name.length == std::strlen(text) && std::memcmp(name.chars, text, name.length) == 0;
}

// The argument with the bytes 0..32 at its ends left out.
FileName Trimmed(const char* argument) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(argument);
    std::size_t end = std::strlen(argument);
    while (end > 0 && bytes[end - 1] <= 32) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && bytes[begin] <= 32) {
        ++begin;
    }
    return FileName{bytes + begin, end - begin};
}

enum class Option { Help, Version, Yes, No, Repair, EndOfOptions };
struct OptionSpelling {
    const char* text;
    Option option;
    bool windowsOnly = false;
};
constexpr OptionSpelling kOptions[] = {
    {"--help", Option::Help},   {"-h", Option::Help},
    {"/?", Option::Help, true}, {"--version", Option::Version},
    {"-V", Option::Version},    {"--yes", Option::Yes},
    {"-y", Option::Yes},        {"--no", Option::No},
    {"-n", Option::No},         {"--repair", Option::Repair},
    {"-r", Option::Repair},     {"--", Option::EndOfOptions},
};

const OptionSpelling* OptionOf(FileName argument, SystemKind system) {
    for (const OptionSpelling& spelling : kOptions) {
        if ((!spelling.windowsOnly || system == SystemKind::Windows) &&
            Is(argument, spelling.text)) {
            return &spelling;
        }
    }
    return nullptr;
}

// "-" and two or more of the letters r, y, n: those short options in turn.
// Any other letter makes the argument no option at all.
bool IsShortOptionGroup(FileName argument) {
    if (argument.length < 3 || argument.chars[0] != '-') {
        return false;
    }
    for (std::size_t i = 1; i < argument.length; ++i) {
        const uint8_t letter = argument.chars[i];
        if (letter != 'r' && letter != 'y' && letter != 'n') {
            return false;
        }
    }
    return true;
}

void TakeOption(Option option, CommandLineChoice* choice, bool* optionsEnded) {
    switch (option) {
        case Option::Help:
        case Option::Version:
            // The first of them decides; a later one does not change it.
            if (choice->request != Request::Help && choice->request != Request::Version) {
                choice->request = option == Option::Help ? Request::Help : Request::Version;
            }
            break;
        case Option::Yes:
            choice->answer = Answer::Yes;
            break;
        case Option::No:
            choice->answer = Answer::No;
            break;
        case Option::Repair:
            choice->repair = true;
            break;
        case Option::EndOfOptions:
            *optionsEnded = true;
            break;
    }
}

// Refuses a standard output that is the buffer, then opens the buffer read-only,
// decides its format, closes it and writes the format line. Ends the run when the
// file cannot be opened (FatalError "Datei nicht vorhanden: "), or a read or close fails.
std::optional<RunEnd> DetectFormat(TextReader& memory, FileName name, BufferFormat* format) {
    PUFTEST_RETURN_IF_ENDED(EndIfOutputIsBuffer(name));
    FileHandle file;
    const int error = OpenForReading(name.chars, name.length, &file);
    if (error != 0) {
        PUFTEST_RETURN_IF_ENDED(EndIfInterrupted());
        // Another run is changing it: it is there, only not to be read now.
        if (error == kErrorInUse) {
            return RefuseInUse();
        }
        return FatalErrorWithName(View(messages::kFileMissing), name);
    }
    PUFTEST_END_IF_FAILED(DecideFileFormat(memory, file, format));
    const char* formatName = messages::kZConnect;
    switch (*format) {
        case BufferFormat::ZConnect:
            formatName = messages::kZConnect;
            break;
        case BufferFormat::ZerberusNetcall:
            formatName = messages::kZerberus;
            break;
    }
    PUFTEST_END_IF_FAILED(WriteConsoleText(View(messages::kFormatLabel)));
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(formatName)));
    return std::nullopt;
}

// Opens the named buffer for reading, walks it and closes it. Ends the run
// when a file or console call fails or the user interrupts, and refuses a
// buffer that another run changes now.
std::optional<RunEnd> WalkBuffer(WalkMemory& memory, FileName name, BufferFormat format,
                                 WalkResult* result) {
    bool inUse = false;
    PUFTEST_END_IF_FAILED(WalkNamedBuffer(memory, name, format, result, &inUse));
    if (inUse) {
        return RefuseInUse();  // another run changes it now
    }
    return std::nullopt;
}

}  // namespace

CommandLineChoice ChooseFromCommandLine(ArgumentText arguments, SystemKind system) {
    CommandLineChoice choice;
    bool optionsEnded = false;
    bool named = false;
    for (int i = 0; i < arguments.count; ++i) {
        const FileName argument = Trimmed(arguments.parts[i]);
        if (argument.length == 0) {
            continue;
        }
        const OptionSpelling* spelling = optionsEnded ? nullptr : OptionOf(argument, system);
        if (spelling != nullptr) {
            TakeOption(spelling->option, &choice, &optionsEnded);
        } else if (!optionsEnded && IsShortOptionGroup(argument)) {
            for (std::size_t k = 1; k < argument.length; ++k) {
                const uint8_t letter = argument.chars[k];
                TakeOption(letter == 'r'   ? Option::Repair
                           : letter == 'y' ? Option::Yes
                                           : Option::No,
                           &choice, &optionsEnded);
            }
        } else if (!named) {
            named = true;
            choice.name = argument;
        } else if (optionsEnded) {
            // Past "--" and the name nothing more can count.
            break;
        }
    }
    if (choice.request != Request::Usage) {
        choice.name = FileName{};  // help or version: no buffer is looked at
    } else if (named) {
        choice.request = Request::Check;
    }
    return choice;
}

RunEnd RunProgram(ArgumentText arguments, RunMemory& memory) {
    PUFTEST_END_IF_FAILED(arguments.error);
    const CommandLineChoice choice = ChooseFromCommandLine(arguments, kSystem);
    if (choice.request == Request::Version) {
        const Outcome out = WriteConsoleLine(Append(View(messages::kVersionLabel), View(kVersion)));
        return out.ok() ? EndRun(kExitSuccess) : EndByOutcome(out);
    }
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    if (choice.request == Request::Help) {
        return ShowHelp();
    }
    if (choice.request == Request::Usage) {
        return ShowUsage(kExitNotDone);
    }
    BufferFormat format = BufferFormat::ZConnect;
    PUFTEST_RETURN_IF_ENDED(DetectFormat(memory.detection, choice.name, &format));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleText(View(messages::kChecking)));
    WalkResult walk;
    PUFTEST_RETURN_IF_ENDED(WalkBuffer(memory.walk, choice.name, format, &walk));
    // With --repair all damage goes to the repair; a sound or empty buffer ends as without it.
    if (choice.repair && walk.verdict != Verdict::Sound && walk.verdict != Verdict::Empty) {
        return OfferRepair(walk, choice.name, format, choice.answer, memory.repair);
    }
    switch (walk.verdict) {
        case Verdict::Sound:
            break;
        case Verdict::Empty:
            return FatalError(View(messages::kBufferEmpty));
        case Verdict::Corrupt:
        case Verdict::WrongLength:
            PUFTEST_END_IF_FAILED(ShowCorruptBuffer(walk.state));
            return EndRun(kExitNotDone);
        case Verdict::Incomplete:
        case Verdict::TornHeader:
            PUFTEST_RETURN_IF_ENDED(
                OfferRemoval(walk, choice.name, format, choice.answer, memory.walk));
            break;  // declined: the buffer stays as it is
    }
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kBufferSound)));
    return EndRun(kExitSuccess);
}

}  // namespace puftest
