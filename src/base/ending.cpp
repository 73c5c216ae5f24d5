// The run-time error report and the run's end, made files removed.
#include "base/ending.h"

#include <cstring>

#include "base/console.h"
#include "base/console_buffer.h"
#include "base/messages.h"
#include "platform/platform.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

// Source files that can end the run with a run-time error, by number; the
// number and the line together name the place in a report. CI fails when a
// file that can end the run is missing here, so no report says FFFF.
struct SourceFileNumber {
    const char* suffix;
    uint16_t number;
};

constexpr SourceFileNumber kSourceFiles[] = {
    {"driver/run.cpp", 0x0101},
    {"base/console.cpp", 0x0102},
    {"base/ending.cpp", 0x0103},
    {"base/fatal_error.cpp", 0x0104},
    {"detect/detect_format.cpp", 0x0201},
    {"header/header_window.cpp", 0x0302},
    {"header/read_header.cpp", 0x0303},
    {"header/recognise.cpp", 0x0305},
    {"walk/walk.cpp", 0x0401},
    {"dialogue/offer_removal.cpp", 0x0402},
    {"walk/console_summary.cpp", 0x0403},
    {"guard/change_guard.cpp", 0x0404},
    {"walk/repair_plan.cpp", 0x0405},
    {"dialogue/offer_repair.cpp", 0x0406},
    {"dialogue/replace_buffer.cpp", 0x0407},
    {"dialogue/answer.cpp", 0x0408},
    {"walk/repaired_format.cpp", 0x0409},
};

bool EndsWith(const char* text, const char* suffix) {
    std::size_t n = std::strlen(text);
    std::size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

void AppendHex4(Text& text, uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    uint8_t hex[4];
    for (int i = 0; i < 4; ++i) {
        hex[i] = static_cast<uint8_t>(kDigits[(value >> (12 - 4 * i)) & 0xF]);
    }
    text = Append(text, TextView{hex, 4});
}

// The files the run made and has not put to use yet. At file scope: every
// way the run ends removes them, wherever it ends.
struct MadeFiles {
    FileName names[3];
    int count = 0;
};
MadeFiles made;

// "Nicht entfernt: " and the name as it was made, shown as data, on a line of
// its own, as the console shows every name. Only tried: the run is ending,
// and a failure has nowhere to go.
void ReportNotRemoved(FileName name) {
    (void)WriteConsoleLineEnd();
    (void)WriteConsoleLineWithName(View(messages::kNotRemoved), name, NameCase::AsGiven,
                                   TextView{});
    ConsoleWriteOut();
}

// Called on every way out but the one that kept them. A name that is gone
// already needs no word.
void RemoveMadeFiles() {
    const int count = made.count;
    made.count = 0;
    for (int i = 0; i < count; ++i) {
        const int error = RemoveName(made.names[i].chars, made.names[i].length);
        if (error != 0 && error != kErrorNameMissing) {
            ReportNotRemoved(made.names[i]);
        }
    }
}

RunEnd Ended(int code) {
    RemoveMadeFiles();
    return RunEnd{.exitCode = code};
}

}  // namespace

void RemoveIfRunEnds(FileName name) {
    if (made.count < 3) {
        made.names[made.count++] = name;
    }
}

void ForgetMadeFile(FileName name) {
    for (int i = 0; i < made.count; ++i) {
        if (made.names[i].chars == name.chars && made.names[i].length == name.length) {
            made.names[i] = made.names[--made.count];
            return;
        }
    }
}

void KeepMadeFiles() {
    made.count = 0;
}

Location LocationOf(Where where) {
    uint16_t file = kUnnumberedFile;
    for (const SourceFileNumber& entry : kSourceFiles) {
        if (EndsWith(where.file_name(), entry.suffix)) {
            file = entry.number;
            break;
        }
    }
    return Location{file, static_cast<uint16_t>(where.line())};
}

RunEnd RuntimeError(int number, Location where) {
    // What is pending goes first; if that write fails too, the report would
    // fail the same way, and the exit code still carries the number.
    if (ConsoleWriteOut() != 0) {
        return Ended(number);
    }
    Text report = Append(View(messages::kRuntimeError), FormatInt32(number & 0xFF, 3));
    for (uint8_t i = 1; i <= 3; ++i) {
        if (report.chars[report.length - i] == ' ') {
            report.chars[report.length - i] = '0';
        }
    }
    report = Append(report, View(messages::kRuntimeErrorAt));
    AppendHex4(report, where.file);
    report = Append(report, View(":"));
    AppendHex4(report, where.line);
    report = Append(report, View(".\r\n"));
    // The report's own write can only be tried: a failure has nowhere to go.
    if (ConsoleAppend(report) == 0) {
        ConsoleWriteOut();
    }
    return Ended(number);
}

RunEnd EndRun(int exitCode) {
    PUFTEST_END_IF_FAILED(ConsoleWriteOut());
    return Ended(exitCode);
}

namespace {

RunEnd EndInterrupted() {
    ConsoleWriteOut();
    RemoveMadeFiles();
    return RunEnd{.exitCode = kExitInterrupted, .byInterrupt = true};
}

}  // namespace

std::optional<RunEnd> EndIfInterrupted() {
    if (InterruptPending()) {
        return EndInterrupted();
    }
    return std::nullopt;
}

RunEnd EndByOutcome(const Outcome& outcome) {
    if (outcome.kind == OutcomeKind::Interrupted) {
        return EndInterrupted();
    }
    if (outcome.kind == OutcomeKind::Refused) {
        return EndByRefusal(outcome);
    }
    PUFTEST_RETURN_IF_ENDED(EndIfInterrupted());
    return RuntimeError(outcome.error, LocationOf(outcome.where));
}

}  // namespace puftest
