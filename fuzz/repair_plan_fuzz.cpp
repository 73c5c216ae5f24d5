// Fuzz target: a whole run with --repair --yes on a buffer held in memory.
// Whatever the bytes: a buffer the run repaired checks sound, a plan of it
// changes nothing, its messages are the kept ones with the original's bodies
// in order, the backup holds the original, and the proposal's counts add up
// (kept bytes + removed bytes = original size + what the rewritten length
// lines added), and format detection reads it as the original's format. A
// repair refused for reading as the other format would have written bytes
// that do. Any other run leaves the folder as it was.
//
// Input: byte 0 bit 0 set: the file system has no hard links (the backup is
// a copy); the rest is the buffer file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/console_buffer.h"
#include "base/messages.h"
#include "detect/detect_format.h"
#include "driver/run.h"
#include "header/read_header.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "walk/repair_plan.h"
#include "walk/walk.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kName[] = "PUFFER.PUF";
constexpr char kBackup[] = "PUFFER.PUF.bak";
constexpr const char* kArguments[] = {"puftest", "--repair", "--yes", kName};

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "repair_plan_fuzz: %s\n", what);
    std::abort();
}

void Expect(bool condition, const char* what) {
    if (!condition) {
        Finding(what);
    }
}

int Run(void*) {
    static puftest::RunMemory memory;  // too large for the stack
    const puftest::RunEnd end =
        puftest::RunProgram(puftest::PlatformArguments(4, kArguments), memory);
    Expect(!end.byInterrupt, "an end by interrupt, but nothing interrupts a run here");
    return end.exitCode;
}

puftest::FileHandle OpenBuffer() {
    puftest::FileHandle handle;
    Expect(puftest::OpenForReading(reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1,
                                   &handle) == 0,
           "the memory file cannot be opened");
    return handle;
}

// The number after a label of the proposal, or -1. The summary above it
// shows a buffer's bytes, which may hold the same texts: the last one counts.
int64_t Figure(const std::string& out, const char* label) {
    const std::size_t at = out.rfind(label);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtoll(out.c_str() + at + std::strlen(label), nullptr, 10);
}

struct Kept {
    puftest::KeptMessage message;
    int64_t bodyStart = 0;
};

// The plan of the bytes, each kept message with its body's start.
std::vector<Kept> Plan(puftest::BufferFormat format, const Bytes& bytes,
                       puftest::RepairCounts& counts) {
    puftest::memory::ResetPlatform(kName, bytes.data(), bytes.size(), nullptr, 0);
    const puftest::FileHandle handle = OpenBuffer();
    static puftest::BufferFile file;
    puftest::AttachBufferFile(file, handle, static_cast<int64_t>(bytes.size()));
    std::vector<Kept> list;
    puftest::RepairPlanner planner;
    static puftest::PlanMemory memory;  // too large for the stack
    Expect(puftest::StartPlan(planner, memory, handle, format, static_cast<int64_t>(bytes.size()))
               .ok(),
           "a plan's read failed");
    puftest::KeptMessage kept;
    for (;;) {
        bool more = false;
        Expect(puftest::NextKeptMessage(planner, kept, &more).ok(), "a plan's read failed");
        if (!more) {
            break;
        }
        static puftest::HeaderRead read;
        static uint8_t window[puftest::kZConnectWindow];
        file.position = kept.start;
        Expect(puftest::ReadHeader(format, file, window, read).ok(), "header read failed");
        list.push_back({kept, kept.start + read.headerSize});
    }
    counts = planner.counts;
    return list;
}

// The bytes the plan's kept messages make, their lengths corrected.
Bytes Written(const Bytes& original, const std::vector<Kept>& kept) {
    Bytes written;
    for (const Kept& k : kept) {
        const puftest::KeptMessage& m = k.message;
        if (!m.corrected) {
            written.insert(written.end(), original.begin() + m.start, original.begin() + m.end);
            continue;
        }
        written.insert(written.end(), original.begin() + m.start, original.begin() + m.replaceFrom);
        written.insert(written.end(), m.replacement.chars,
                       m.replacement.chars + m.replacement.length);
        written.insert(written.end(), original.begin() + m.replaceTo, original.begin() + m.end);
    }
    return written;
}

// What format detection makes of the bytes.
puftest::BufferFormat Detected(const Bytes& bytes) {
    puftest::memory::ResetPlatform(kName, bytes.data(), bytes.size(), nullptr, 0);
    static puftest::TextReader reader;
    reader.file = OpenBuffer();
    reader.offset = 0;
    reader.fill = 0;
    reader.pos = 0;
    reader.fileEnded = false;
    return puftest::DecideFormat(reader);
}

void CheckRepaired(puftest::BufferFormat format, const Bytes& original, const Bytes& repaired,
                   const std::string& out) {
    // The plan of the original, made here again, against the bytes written.
    puftest::RepairCounts counts;
    const std::vector<Kept> kept = Plan(format, original, counts);
    Expect(counts.possible, "repaired although the plan found nothing to keep");
    std::size_t at = 0;
    int64_t corrected = 0;
    int64_t added = 0;
    int64_t keptBytes = 0;
    for (const Kept& k : kept) {
        const puftest::KeptMessage& m = k.message;
        Expect(m.end >= k.bodyStart, "a kept message that ends inside its own header");
        Expect(m.start >= 0 && m.start < m.end && m.end <= static_cast<int64_t>(original.size()),
               "a kept message outside the file");
        Bytes expected(original.begin() + m.start, original.begin() + m.end);
        if (m.corrected) {
            ++corrected;
            // Only the length's place in the header changes.
            Expect(m.start <= m.replaceFrom && m.replaceFrom <= m.replaceTo &&
                       m.replaceTo <= k.bodyStart,
                   "a corrected length written outside its header");
            const auto from = static_cast<std::size_t>(m.replaceFrom - m.start);
            const auto to = static_cast<std::size_t>(m.replaceTo - m.start);
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from),
                           expected.begin() + static_cast<std::ptrdiff_t>(to));
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(from),
                            m.replacement.chars, m.replacement.chars + m.replacement.length);
            added += m.replacement.length - (m.replaceTo - m.replaceFrom);
        }
        keptBytes += m.end - m.start;
        Expect(at + expected.size() <= repaired.size() &&
                   std::memcmp(repaired.data() + at, expected.data(), expected.size()) == 0,
               "the repaired buffer is not the kept messages in their order");
        at += expected.size();
    }
    Expect(at == repaired.size(), "the repaired buffer holds more than the kept messages");

    // The proposal's counts.
    using namespace puftest::messages;
    const int64_t removed = Figure(out, kRepairRemoved);
    Expect(Figure(out, kRepairKept) == static_cast<int64_t>(kept.size()), "messages kept");
    Expect(Figure(out, kRepairCorrected) == corrected, "lengths corrected");
    Expect(keptBytes + removed == static_cast<int64_t>(original.size()),
           "kept and removed bytes are not the original's");
    Expect(static_cast<int64_t>(repaired.size()) + removed ==
               static_cast<int64_t>(original.size()) + added,
           "the counts do not add up to the repaired size");

    // The repaired buffer reads as the same format, checks sound, and a plan
    // of it changes nothing.
    Expect(Detected(repaired) == format, "the repaired buffer is detected as the other format");
    puftest::memory::ResetPlatform(kName, repaired.data(), repaired.size(), nullptr, 0);
    const puftest::FileHandle handle = OpenBuffer();
    static puftest::WalkMemory walkMemory;  // too large for the stack
    puftest::WalkResult walk;
    Expect(
        puftest::WalkOpenBuffer(walkMemory, handle, format, puftest::Progress::Silent, &walk).ok(),
        "the walk's read failed");
    Expect(walk.verdict == puftest::Verdict::Sound, "the repaired buffer does not check sound");
    Expect(walk.state.messageCount == static_cast<int64_t>(kept.size()),
           "the repaired buffer's count is not the messages kept");
    puftest::RepairCounts again;
    const std::vector<Kept> second = Plan(format, repaired, again);
    Expect(again.possible && again.lengthsCorrected == 0 && again.bytesRemoved == 0 &&
               again.repairedSize == static_cast<int64_t>(repaired.size()) &&
               static_cast<int64_t>(second.size()) == walk.state.messageCount,
           "a plan of the repaired buffer changes it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool hardLinks = (data[0] & 1) == 0;
    const Bytes original(data + 1, data + size);
    puftest::memory::ResetPlatform(kName, original.data(), original.size(), nullptr, 0);
    puftest::memory::SetHardLinks(hardLinks);
    const int exitCode = puftest::memory::RunInProcess(Run, nullptr);
    puftest::ConsoleWriteOut();
    const Bytes after = puftest::memory::FileBytes();
    const std::vector<uint8_t>* backup = puftest::memory::FileBytesOf(kBackup);
    const std::size_t names = puftest::memory::NameCount();
    const std::vector<uint8_t>& output = puftest::memory::StandardOutput();
    const std::string out(output.begin(), output.end());

    using namespace puftest::messages;
    const std::string lineEnd = "\r\n";
    const bool repaired = out.ends_with(lineEnd + lineEnd + kReadableAgain + lineEnd);
    // An empty line, then the title: no summary line of a buffer's bytes can
    // look so, since a CR ends every line of a header.
    const bool proposed = out.find(lineEnd + lineEnd + kRepairTitle + lineEnd) != std::string::npos;
    // The format line is the run's second line; a summary may show the same text.
    const std::string zconnect = lineEnd + kFormatLabel + kZConnect + lineEnd;
    const puftest::BufferFormat format = out.starts_with(zconnect)
                                             ? puftest::BufferFormat::ZConnect
                                             : puftest::BufferFormat::ZerberusNetcall;
    if (out.ends_with(lineEnd + kRepairedUnreadable + lineEnd)) {
        // Refused: what the plan would have written reads as the other format.
        puftest::RepairCounts counts;
        const std::vector<Kept> kept = Plan(format, original, counts);
        Expect(counts.possible, "refused as unreadable, but the plan keeps nothing");
        Expect(Detected(Written(original, kept)) != format,
               "refused as unreadable, but the repaired bytes read as the same format");
    }
    if (!repaired) {
        Expect(after == original && names == 1, "a run that did not repair changed the folder");
        Expect(!proposed, "a repair proposed and answered j, but not done");
        Expect(exitCode == 0 || exitCode == 1, "an exit code the run cannot give");
        return 0;
    }
    Expect(exitCode == 0, "repaired: exit code");
    Expect(proposed, "repaired without a proposal");
    Expect(backup != nullptr && *backup == original, "the backup is not the original");
    Expect(names == 2, "a repair left a file besides the buffer and its backup");
    CheckRepaired(format, original, after, out);
    return 0;
}
