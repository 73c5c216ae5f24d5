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

// Opens the buffer file read-only, decides its format, closes it and writes
// the format line. Ends the run when the file cannot be opened (FatalError
// "Datei nicht vorhanden: ") or a read or the close fails.
BufferFormat DetectFormat(TextReader& memory, FileName name) {
    FileHandle file;
    const int error = OpenForReading(name.chars, name.length, &file);
    if (error != 0) {
        EndIfInterrupted();
        // Another run is changing it: it is there, only not to be read now.
        if (error == kErrorInUse) {
            RefuseInUse();
        }
        FatalErrorWithName(View(messages::kFileMissing), name);
    }
    BufferFormat format = BufferFormat::ZConnect;
    EndIfFailed(DecideFileFormat(memory, file, &format));
    const char* formatName = messages::kZConnect;
    switch (format) {
        case BufferFormat::ZConnect:
            formatName = messages::kZConnect;
            break;
        case BufferFormat::ZerberusNetcall:
            formatName = messages::kZerberus;
            break;
    }
    ConsoleText(View(messages::kFormatLabel));
    ConsoleLine(View(formatName));
    return format;
}

// Opens the named buffer for reading, walks it and closes it. Ends the run
// when a file or console call fails or the user interrupts, and refuses a
// buffer that another run changes now.
WalkResult WalkBuffer(WalkMemory& memory, FileName name, BufferFormat format) {
    WalkResult result;
    bool inUse = false;
    EndIfFailed(WalkNamedBuffer(memory, name, format, &result, &inUse));
    if (inUse) {
        RefuseInUse();  // another run changes it now
    }
    return result;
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

void RunProgram(ArgumentText arguments, RunMemory& memory) {
    EndIfFailed(arguments.error);
    const CommandLineChoice choice = ChooseFromCommandLine(arguments, kSystem);
    if (choice.request == Request::Version) {
        ConsoleLine(Append(View(messages::kVersionLabel), View(kVersion)));
        EndRun(kExitSuccess);
    }
    ConsoleLineEnd();
    if (choice.request == Request::Help) {
        ShowHelp();
    }
    if (choice.request == Request::Usage) {
        ShowUsage(kExitNotDone);
    }
    EndIfOutputIsBuffer(choice.name);
    const BufferFormat format = DetectFormat(memory.detection, choice.name);
    ConsoleLineEnd();
    ConsoleText(View(messages::kChecking));
    const WalkResult walk = WalkBuffer(memory.walk, choice.name, format);
    // With --repair every kind of damage goes to the repair, which ends the
    // run; a sound or empty buffer ends as without it.
    if (choice.repair && walk.verdict != Verdict::Sound && walk.verdict != Verdict::Empty) {
        OfferRepair(walk, choice.name, format, choice.answer, memory.repair);
    }
    switch (walk.verdict) {
        case Verdict::Sound:
            break;
        case Verdict::Empty:
            FatalError(View(messages::kBufferEmpty));
        case Verdict::Corrupt:
        case Verdict::WrongLength:
            EndIfFailed(ShowCorruptBuffer(walk.state));
            EndRun(kExitNotDone);
        case Verdict::Incomplete:
        case Verdict::TornHeader:
            // Returns only when the user declined: the buffer stays as it is.
            OfferRemoval(walk, choice.name, format, choice.answer, memory.walk);
            break;
    }
    ConsoleLineEnd();
    ConsoleLine(View(messages::kBufferSound));
    EndRun(kExitSuccess);
}

}  // namespace puftest
