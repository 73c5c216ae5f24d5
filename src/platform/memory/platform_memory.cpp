// In-memory implementation of the platform layer: one file, the console and
// the process end held in memory, for in-process runs such as the fuzz targets.
#include "platform/memory/platform_memory.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace puftest {

namespace {

// Generous for any run: the tool opens the buffer three times at most.
constexpr int kMaxHandles = 16;

struct Handle {
    bool open = false;
    bool writable = false;
};

struct MemoryState {
    std::vector<uint8_t> name;
    std::vector<uint8_t> file;
    int64_t generation = 0;  // stands in for the modification time
    const uint8_t* input = nullptr;
    std::size_t inputSize = 0;
    std::size_t inputPos = 0;
    std::vector<uint8_t> output;
    Handle handles[kMaxHandles];
    void* block = nullptr;
    int truncations = 0;
    bool runOver = false;
};

MemoryState state;
std::jmp_buf* exitTarget = nullptr;
int exitCode = 0;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "platform misuse: %s\n", what);
    std::abort();
}

Handle& HandleOf(FileHandle file) {
    if (file.value < 0 || file.value >= kMaxHandles || !state.handles[file.value].open) {
        Fail("file handle not open");
    }
    return state.handles[file.value];
}

bool IsTheFile(const uint8_t* name, std::size_t nameLength) {
    return nameLength == state.name.size() &&
           (nameLength == 0 || std::memcmp(name, state.name.data(), nameLength) == 0);
}

int OpenHandle(const uint8_t* name, std::size_t nameLength, bool writable, FileHandle* file) {
    if (!IsTheFile(name, nameLength)) {
        return ENOENT;
    }
    // 0..2 stay free, as the standard streams would hold them.
    for (int i = 3; i < kMaxHandles; ++i) {
        if (!state.handles[i].open) {
            state.handles[i] = Handle{true, writable};
            file->value = i;
            return 0;
        }
    }
    Fail("too many open files");
}

}  // namespace

namespace memory {

void ResetPlatform(const char* name, const uint8_t* data, std::size_t size, const uint8_t* input,
                   std::size_t inputSize) {
    state.name.assign(name, name + std::strlen(name));
    state.file.assign(data, data + size);
    state.generation = 0;
    state.input = input;
    state.inputSize = inputSize;
    state.inputPos = 0;
    state.output.clear();
    for (Handle& handle : state.handles) {
        handle = Handle{};
    }
    // A run may end while it holds the window; the process end would free it.
    std::free(state.block);
    state.block = nullptr;
    state.truncations = 0;
    state.runOver = false;
}

int RunInProcess(void (*body)(void*), void* context) {
    std::jmp_buf target;
    exitTarget = &target;
    if (setjmp(target) == 0) {
        body(context);
        exitTarget = nullptr;
        state.runOver = true;
        return -1;
    }
    exitTarget = nullptr;
    state.runOver = true;
    return exitCode;
}

const std::vector<uint8_t>& FileBytes() {
    return state.file;
}

const std::vector<uint8_t>& StandardOutput() {
    return state.output;
}

std::size_t StandardInputConsumed() {
    return state.inputPos;
}

int TruncateCount() {
    return state.truncations;
}

}  // namespace memory

void PlatformStart() {}

ArgumentText PlatformArguments(int argc, const char* const* argv) {
    return ArgumentText{argv + 1, argc > 1 ? argc - 1 : 0};
}

// Names are compared as bytes and shown as they are.
NameEncoding FileNameEncoding() {
    return NameEncoding::Bytes;
}

ConsoleForm StandardOutputForm() {
    return ConsoleForm::Bytes;
}

// The console asks once and keeps the answer for the process. Output that
// is not a character device is collected in blocks, which leaves the most text
// pending when a run ends, where it still has to come out.
bool StandardOutputIsCharacterDevice() {
    return false;
}

bool StandardOutputIsTerminal() {
    return false;
}

int WriteStandardOutput(const uint8_t* data, std::size_t length) {
    if (state.runOver) {
        Fail("console text written after the run had ended");
    }
    state.output.insert(state.output.end(), data, data + length);
    return 0;
}

int WriteStandardOutputUtf16(const uint16_t*, std::size_t) {
    Fail("UTF-16 written to an output that takes bytes");
}

// Standard error takes only the line for a standard output that is the
// buffer, which it never is here.
ConsoleForm StandardErrorForm() {
    return ConsoleForm::Bytes;
}

int WriteStandardError(const uint8_t*, std::size_t) {
    Fail("standard error written, but standard output is never the buffer here");
}

int WriteStandardErrorUtf16(const uint16_t*, std::size_t) {
    Fail("UTF-16 written to an output that takes bytes");
}

int ReadStandardInputByte(uint8_t* byte, bool* got) {
    *got = state.inputPos < state.inputSize;
    if (*got) {
        *byte = state.input[state.inputPos++];
    }
    return 0;
}

bool InterruptRequested() {
    return false;
}

// Nothing interrupts a run here.
void IgnoreInterrupts() {}

void ExitProcess(int code) {
    if (exitTarget == nullptr) {
        Fail("process ended outside RunInProcess");
    }
    exitCode = code & 0xFF;
    std::longjmp(*exitTarget, 1);
}

int OpenForReading(const uint8_t* name, std::size_t nameLength, FileHandle* file) {
    return OpenHandle(name, nameLength, false, file);
}

int OpenForChange(const uint8_t* name, std::size_t nameLength, FileHandle* file,
                  ChangeRefusal* refusal) {
    // Nothing else runs here to hold the file open, and the one file is a
    // regular one.
    *refusal = ChangeRefusal::None;
    return OpenHandle(name, nameLength, true, file);
}

int NameLeadsTo(const uint8_t* name, std::size_t nameLength, FileHandle file, bool* same) {
    HandleOf(file);
    *same = IsTheFile(name, nameLength);
    return 0;
}

int StandardInputIsFile(const FileIdentity&, bool* same) {
    *same = false;
    return 0;
}

StreamsOnFile StandardStreamsOnFile(const uint8_t*, std::size_t) {
    return StreamsOnFile{};
}

int QueryFileIdentity(FileHandle file, FileIdentity* identity) {
    HandleOf(file);
    identity->device = 1;
    identity->inode = 1;
    identity->size = static_cast<int64_t>(state.file.size());
    identity->modifiedSeconds = state.generation;
    identity->modifiedNanoseconds = 0;
    identity->changedSeconds = state.generation;
    identity->changedNanoseconds = 0;
    return 0;
}

int ReadAt(FileHandle file, int64_t offset, uint8_t* data, std::size_t length, std::size_t* got) {
    HandleOf(file);
    if (offset < 0) {
        Fail("read before the start of the file");
    }
    *got = 0;
    const auto size = static_cast<int64_t>(state.file.size());
    if (offset < size) {
        const auto left = static_cast<std::size_t>(size - offset);
        *got = length < left ? length : left;
        std::memcpy(data, state.file.data() + offset, *got);
    }
    return 0;
}

int TruncateFile(FileHandle file, int64_t size) {
    if (!HandleOf(file).writable) {
        Fail("cut through a read-only handle");
    }
    if (size < 0) {
        Fail("cut at a negative size");
    }
    state.file.resize(static_cast<std::size_t>(size));
    ++state.generation;
    ++state.truncations;
    return 0;
}

int SyncFile(FileHandle file) {
    HandleOf(file);
    return 0;
}

int CloseFile(FileHandle file) {
    HandleOf(file).open = false;
    return 0;
}

int AllocateBlock(std::size_t size, void** block) {
    if (state.block != nullptr) {
        Fail("a second memory block while one is out");
    }
    state.block = std::malloc(size);
    *block = state.block;
    return state.block == nullptr ? kErrorOutOfMemory : 0;
}

void ReleaseBlock(void* block) {
    if (block == nullptr || block != state.block) {
        Fail("release of a block that is not out");
    }
    std::free(block);
    state.block = nullptr;
}

}  // namespace puftest
