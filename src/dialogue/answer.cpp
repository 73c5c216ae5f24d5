// Reading the answer to a j/n question.
#include "dialogue/answer.h"

#include "base/outcome.h"
#include "platform/platform.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

// The most of an answer's line read after its first byte.
constexpr int kRestOfLineLimit = 255;

// One byte of standard input; *got false at the end of input. A read that
// the user interrupted comes back as the interrupt.
Outcome ReadAnswerByte(uint8_t* byte, bool* got) {
    for (;;) {
        *got = false;
        int error = ReadStandardInputByte(byte, got);
        if (error == kInterruptedRead) {
            PUFTEST_RETURN_IF_INTERRUPTED();
            continue;  // another signal; nothing failed
        }
        PUFTEST_RETURN_IF_FAILED(error);
        return Succeeded();
    }
}

bool IsLineEnd(uint8_t c) {
    return c == kCr || c == kLf || c == kCtrlZ;
}

}  // namespace

Outcome ReadAnswerIsYes(bool* yes) {
    *yes = false;
    uint8_t first = 0;
    bool got = false;
    PUFTEST_RETURN_IF_NOT_OK(ReadAnswerByte(&first, &got));
    if (!got || IsLineEnd(first)) {
        return Succeeded();
    }
    uint8_t next = 0;
    for (int read = 0; read < kRestOfLineLimit; ++read) {
        PUFTEST_RETURN_IF_NOT_OK(ReadAnswerByte(&next, &got));
        if (!got || IsLineEnd(next)) {
            break;
        }
    }
    *yes = UpCase(first) == 'J';
    return Succeeded();
}

}  // namespace puftest
