// What an operation that can fail came to: success, a failure (the system's
// error number and the place in the program that met it), or the user's
// interrupt, or a change to the buffer refused. Everything below the run
// sequence and the dialogues hands it back up instead of ending the run; only
// they turn it into the run's end (base/ending.h, PUFTEST_END_IF_FAILED).
#pragma once

#include <cstdint>
#include <source_location>

#include "base/interrupt.h"

namespace puftest {

using Where = std::source_location;

enum class OutcomeKind : uint8_t { Success, Failed, Interrupted, Refused };

// Why the guard or the repair would not change the buffer; each has its own
// text and exit code (base/ending.h, EndByOutcome).
enum class Refusal : uint8_t {
    None,
    Changed,       // not the file the user was shown any more
    InUse,         // another process has it open, or waits to write to it
    SeveralNames,  // a rename would mend it under one name only
    OtherUsers,    // the new file could not be given the buffer's owner
    NoNameFree,    // every numbered name is taken: run-time error kErrorNameTaken
};

struct [[nodiscard]] Outcome {
    // The error number of a failure; of a refused change, the Refusal (the
    // record stays as small as the readers' fast paths had it).
    int error = 0;
    OutcomeKind kind = OutcomeKind::Success;
    // The line that tested the failing call's result: the report's location.
    Where where{};

    bool ok() const { return kind == OutcomeKind::Success; }
    Refusal refusal() const {
        return kind == OutcomeKind::Refused ? static_cast<Refusal>(error) : Refusal::None;
    }
};

inline Outcome Succeeded() {
    return Outcome{};
}
inline Outcome FailedWith(int error, Where where = Where::current()) {
    return Outcome{.error = error, .kind = OutcomeKind::Failed, .where = where};
}
inline Outcome Interrupted() {
    return Outcome{.kind = OutcomeKind::Interrupted};
}
inline Outcome RefusedAs(Refusal refusal, Where where = Where::current()) {
    return Outcome{
        .error = static_cast<int>(refusal), .kind = OutcomeKind::Refused, .where = where};
}

}  // namespace puftest

// The test on the line after a platform call: a failure goes back to the
// caller, carrying this line. The branch is marked as not taken, so the
// readers' fast paths stay as they were.
#define PUFTEST_RETURN_IF_FAILED(call)                                           \
    do {                                                                         \
        if (const int puftestError_ = (call); puftestError_ != 0) [[unlikely]] { \
            return ::puftest::FailedWith(puftestError_);                         \
        }                                                                        \
    } while (false)

// Hands a failed outcome of a lower step on, unchanged.
#define PUFTEST_RETURN_IF_NOT_OK(outcome)                                                \
    do {                                                                                 \
        if (const ::puftest::Outcome puftestOutcome_ = (outcome); !puftestOutcome_.ok()) \
            [[unlikely]] {                                                               \
            return puftestOutcome_;                                                      \
        }                                                                                \
    } while (false)

// Where Ctrl-C must be able to reach a long loop.
#define PUFTEST_RETURN_IF_INTERRUPTED()                   \
    do {                                                  \
        if (::puftest::InterruptPending()) [[unlikely]] { \
            return ::puftest::Interrupted();              \
        }                                                 \
    } while (false)
