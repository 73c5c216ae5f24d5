// The run sequence: name, format, check, verdict.
#include "driver/run.h"

#include <cstring>

#include "base/console.h"
#include "base/ending.h"
#include "base/messages.h"
#include "base/version.h"
#include "check/check_buffer.h"
#include "detect/detect_format.h"

namespace puftest {

FileName bufferFileName;
BufferFormat bufferFormat = BufferFormat::ZerberusNetcall;

namespace {

bool Is(FileName name, const char* text) {
    return name.length == std::strlen(text) && std::memcmp(name.chars, text, name.length) == 0;
}

}  // namespace

CommandLineChoice ChooseFromCommandLine(ArgumentText arguments, SystemKind system) {
    for (int i = 0; i < arguments.count; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(arguments.parts[i]);
        std::size_t end = std::strlen(arguments.parts[i]);
        while (end > 0 && bytes[end - 1] <= 32) {
            --end;
        }
        if (end == 0) {
            continue;
        }
        std::size_t begin = 0;
        while (bytes[begin] <= 32) {
            ++begin;
        }
        const FileName name{bytes + begin, end - begin};
        if (Is(name, "--help") || Is(name, "-h") ||
            (system == SystemKind::Windows && Is(name, "/?"))) {
            return {Request::Help, {}};
        }
        if (Is(name, "--version") || Is(name, "-V")) {
            return {Request::Version, {}};
        }
        return {Request::Check, name};
    }
    return {Request::Usage, {}};
}

void RunProgram(ArgumentText arguments) {
    EndIfFailed(arguments.error);
    const CommandLineChoice choice = ChooseFromCommandLine(arguments, kSystem);
    if (choice.request == Request::Version) {
        ConsoleLine(Append(View(messages::kVersionLabel), View(kVersion)));
        EndRun(kExitSuccess);
    }
    ConsoleLineEnd();
    if (choice.request != Request::Check) {
        ShowUsage(choice.request == Request::Help ? kExitSuccess : kExitNotDone);
    }
    bufferFileName = choice.name;
    DetectFormat();
    ConsoleLineEnd();
    ConsoleText(View(messages::kChecking));
    CheckBuffer();
    ConsoleLineEnd();
    ConsoleLine(View(messages::kBufferSound));
    EndRun(kExitSuccess);
}

}  // namespace puftest
