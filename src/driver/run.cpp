// The run sequence: name, format, check, verdict.
#include "driver/run.h"

#include "base/console.h"
#include "base/ending.h"
#include "base/globals.h"
#include "base/messages.h"
#include "check/check_buffer.h"
#include "detect/detect_format.h"

namespace puftest {

BoundedText<80> bufferFileName;
BufferFormat bufferFormat = BufferFormat::ZerberusNetcall;

FirstWordResult FirstWord(ArgumentText arguments) {
    FirstWordResult result{false, {}};
    uint8_t word[80];
    std::size_t length = 0;
    for (int i = 0; i < arguments.count; ++i) {
        for (const char* p = arguments.parts[i]; *p != '\0'; ++p) {
            auto c = static_cast<uint8_t>(*p);
            if (c <= 32) {
                if (result.found) {
                    break;
                }
                continue;
            }
            result.found = true;
            if (length < sizeof word) {
                word[length++] = c;
            }
        }
        if (result.found) {
            break;  // the joining space ends the word
        }
    }
    AssignBytes(result.word, word, length);
    return result;
}

void RunProgram(ArgumentText arguments) {
    ConsoleLineEnd();
    FirstWordResult first = FirstWord(arguments);
    if (!first.found) {
        ShowUsage();
    }
    bufferFileName = first.word;
    DetectFormat();
    ConsoleLineEnd();
    ConsoleText(View(messages::kChecking));
    CheckBuffer();
    ConsoleLineEnd();
    ConsoleLine(View(messages::kBufferSound));
    EndRun(kExitSuccess);
}

}  // namespace puftest
