// Reading the answer to a j/n question.
#include "check/answer.h"

#include "base/ending.h"
#include "platform/platform.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

// The most of an answer's line read after its first byte.
constexpr int kRestOfLineLimit = 255;

// One byte of standard input; false at the end of input. An interrupted read
// ends the run if the user interrupted it.
bool ReadAnswerByte(uint8_t* byte) {
    for (;;) {
        bool got = false;
        int error = ReadStandardInputByte(byte, &got);
        if (error == kInterruptedRead) {
            EndIfInterrupted();
            continue;  // another signal; nothing failed
        }
        EndIfFailed(error);
        return got;
    }
}

bool IsLineEnd(uint8_t c) {
    return c == kCr || c == kLf || c == kCtrlZ;
}

}  // namespace

bool ReadAnswerIsYes() {
    uint8_t first = 0;
    if (!ReadAnswerByte(&first) || IsLineEnd(first)) {
        return false;
    }
    uint8_t next = 0;
    for (int read = 0; read < kRestOfLineLimit && ReadAnswerByte(&next) && !IsLineEnd(next);
         ++read) {
    }
    return UpCase(first) == 'J';
}

}  // namespace puftest
