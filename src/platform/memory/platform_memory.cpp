// In-memory implementation of the platform layer: the files and the console
// held in memory, for in-process runs such as the fuzz targets.
#include "platform/memory/platform_memory.h"

#include <cerrno>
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
    int file = 0;  // the index in MemoryState::files
};

// A file, and the names in the one folder that lead to it.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    int64_t generation = 0;  // stands in for the modification time
};
struct Entry {
    std::vector<uint8_t> name;
    int file = 0;
};

struct MemoryState {
    std::vector<uint8_t> name;  // the buffer's
    std::vector<MemoryFile> files;
    std::vector<Entry> entries;
    bool hardLinks = true;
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

bool SameName(const std::vector<uint8_t>& a, const uint8_t* name, std::size_t nameLength) {
    return nameLength == a.size() &&
           (nameLength == 0 || std::memcmp(name, a.data(), nameLength) == 0);
}

// The entry of the name, or -1.
int EntryOf(const uint8_t* name, std::size_t nameLength) {
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        if (SameName(state.entries[i].name, name, nameLength)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

Entry& EntryAt(int index) {
    return state.entries[static_cast<std::size_t>(index)];
}

MemoryFile& FileOf(FileHandle file) {
    return state.files[static_cast<std::size_t>(HandleOf(file).file)];
}

int NewHandle(int fileIndex, bool writable, FileHandle* file) {
    // 0..2 stay free, as the standard streams would hold them.
    for (int i = 3; i < kMaxHandles; ++i) {
        if (!state.handles[i].open) {
            state.handles[i] = Handle{true, writable, fileIndex};
            file->value = i;
            return 0;
        }
    }
    Fail("too many open files");
}

int OpenHandle(const uint8_t* name, std::size_t nameLength, bool writable, FileHandle* file) {
    const int entry = EntryOf(name, nameLength);
    if (entry < 0) {
        return ENOENT;
    }
    return NewHandle(EntryAt(entry).file, writable, file);
}

void AddEntry(const uint8_t* name, std::size_t nameLength, int fileIndex) {
    state.entries.push_back(Entry{std::vector<uint8_t>(name, name + nameLength), fileIndex});
}

}  // namespace

namespace memory {

void ResetPlatform(const char* name, const uint8_t* data, std::size_t size, const uint8_t* input,
                   std::size_t inputSize) {
    state.name.assign(name, name + std::strlen(name));
    state.files.assign(1, MemoryFile{std::vector<uint8_t>(data, data + size), 0});
    state.entries.clear();
    AddEntry(state.name.data(), state.name.size(), 0);
    state.hardLinks = true;
    state.input = input;
    state.inputSize = inputSize;
    state.inputPos = 0;
    state.output.clear();
    for (Handle& handle : state.handles) {
        handle = Handle{};
    }
    // A run may end while it holds the window, as a process would end.
    std::free(state.block);
    state.block = nullptr;
    state.truncations = 0;
    state.runOver = false;
}

int RunInProcess(int (*body)(void*), void* context) {
    const int exitCode = body(context);
    state.runOver = true;
    return exitCode & 0xFF;
}

const std::vector<uint8_t>& FileBytes() {
    static const std::vector<uint8_t> kNone;
    const int entry = EntryOf(state.name.data(), state.name.size());
    return entry < 0 ? kNone : state.files[static_cast<std::size_t>(EntryAt(entry).file)].bytes;
}

const std::vector<uint8_t>* FileBytesOf(const char* name) {
    const int entry = EntryOf(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
    return entry < 0 ? nullptr : &state.files[static_cast<std::size_t>(EntryAt(entry).file)].bytes;
}

std::size_t NameCount() {
    return state.entries.size();
}

bool SameFile(const char* a, const char* b) {
    const int x = EntryOf(reinterpret_cast<const uint8_t*>(a), std::strlen(a));
    const int y = EntryOf(reinterpret_cast<const uint8_t*>(b), std::strlen(b));
    return x >= 0 && y >= 0 && EntryAt(x).file == EntryAt(y).file;
}

void SetHardLinks(bool supported) {
    state.hardLinks = supported;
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

// The console here takes the bytes as they are: the Codeset form is never
// chosen.
std::size_t CodesetBytesOfCp437(uint8_t, uint8_t* out) {
    out[0] = '?';
    return 1;
}

// Standard input here is only the given bytes.
int StopReadingStandardInput() {
    return 0;
}

bool InterruptRequested() {
    return false;
}

// Nothing interrupts a run here.
void IgnoreInterrupts() {}

// Only main ends the process, and an in-process run has no main: the run's
// end comes back from RunInProcess instead.
void ExitProcess(int) {
    Fail("process ended in an in-process run");
}

void ExitInterrupted(int) {
    Fail("process ended in an in-process run");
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
    const int entry = EntryOf(name, nameLength);
    *same = entry >= 0 && EntryAt(entry).file == HandleOf(file).file;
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
    const MemoryFile& memoryFile = FileOf(file);
    identity->device = 1;
    identity->inode = static_cast<uint64_t>(HandleOf(file).file) + 1;
    identity->size = static_cast<int64_t>(memoryFile.bytes.size());
    identity->modifiedSeconds = memoryFile.generation;
    identity->modifiedNanoseconds = 0;
    identity->changedSeconds = memoryFile.generation;
    identity->changedNanoseconds = 0;
    return 0;
}

int ReadAt(FileHandle file, int64_t offset, uint8_t* data, std::size_t length, std::size_t* got) {
    const std::vector<uint8_t>& bytes = FileOf(file).bytes;
    if (offset < 0) {
        Fail("read before the start of the file");
    }
    *got = 0;
    const auto size = static_cast<int64_t>(bytes.size());
    if (offset < size) {
        const auto left = static_cast<std::size_t>(size - offset);
        *got = length < left ? length : left;
        std::memcpy(data, bytes.data() + offset, *got);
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
    FileOf(file).bytes.resize(static_cast<std::size_t>(size));
    ++FileOf(file).generation;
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

// Nothing else runs here that could wait for the file.
int WriterWaiting(FileHandle file, bool* waiting) {
    HandleOf(file);
    *waiting = false;
    return 0;
}

// The one folder has no symbolic links: every name leads to its file itself.
int FinalName(const uint8_t* name, std::size_t nameLength, FileHandle file, uint8_t* room,
              std::size_t size, std::size_t* length) {
    HandleOf(file);
    if (nameLength > size) {
        return ENAMETOOLONG;
    }
    std::memcpy(room, name, nameLength);
    *length = nameLength;
    return 0;
}

int CountNames(FileHandle file, int64_t* names) {
    const int index = HandleOf(file).file;
    *names = 0;
    for (const Entry& entry : state.entries) {
        *names += entry.file == index ? 1 : 0;
    }
    return 0;
}

int NameExists(const uint8_t* name, std::size_t nameLength, bool* exists) {
    *exists = EntryOf(name, nameLength) >= 0;
    return 0;
}

int CreateNewFile(const uint8_t* name, std::size_t nameLength, FileHandle* file) {
    if (EntryOf(name, nameLength) >= 0) {
        return EEXIST;
    }
    state.files.push_back(MemoryFile{});
    const int fileIndex = static_cast<int>(state.files.size() - 1);
    AddEntry(name, nameLength, fileIndex);
    return NewHandle(fileIndex, true, file);
}

// One owner, no permission bits, no attributes: nothing to copy.
int GiveOwner(FileHandle model, FileHandle file, bool* refused) {
    HandleOf(model);
    HandleOf(file);
    *refused = false;
    return 0;
}

int CopyFileAccess(FileHandle model, FileHandle file) {
    HandleOf(model);
    if (!HandleOf(file).writable) {
        Fail("access copied onto a read-only handle");
    }
    return 0;
}

int WriteToFile(FileHandle file, const uint8_t* data, std::size_t length) {
    if (!HandleOf(file).writable) {
        Fail("write through a read-only handle");
    }
    MemoryFile& target = FileOf(file);
    target.bytes.insert(target.bytes.end(), data, data + length);
    ++target.generation;
    return 0;
}

int LinkName(const uint8_t* name, std::size_t nameLength, const uint8_t* link,
             std::size_t linkLength, bool* unsupported) {
    *unsupported = !state.hardLinks;
    if (*unsupported) {
        return 0;
    }
    const int entry = EntryOf(name, nameLength);
    if (entry < 0) {
        return ENOENT;
    }
    if (EntryOf(link, linkLength) >= 0) {
        return EEXIST;
    }
    AddEntry(link, linkLength, EntryAt(entry).file);
    return 0;
}

int ReplaceByRename(FileHandle original, const uint8_t* from, std::size_t fromLength,
                    const uint8_t* to, std::size_t toLength, bool* replaced, bool* writerWaiting) {
    *replaced = false;
    *writerWaiting = false;
    const int source = EntryOf(from, fromLength);
    if (source < 0) {
        return ENOENT;
    }
    const int target = EntryOf(to, toLength);
    EntryAt(source).name.assign(to, to + toLength);
    if (target >= 0) {
        state.entries.erase(state.entries.begin() + target);
    }
    *replaced = true;
    return CloseFile(original);
}

int RemoveName(const uint8_t* name, std::size_t nameLength) {
    const int entry = EntryOf(name, nameLength);
    if (entry < 0) {
        return ENOENT;
    }
    state.entries.erase(state.entries.begin() + entry);
    return 0;
}

int SyncFolderOf(const uint8_t*, std::size_t) {
    return 0;
}

int RenameWithoutReplace(const uint8_t* from, std::size_t fromLength, const uint8_t* to,
                         std::size_t toLength) {
    const int source = EntryOf(from, fromLength);
    if (source < 0) {
        return ENOENT;
    }
    if (EntryOf(to, toLength) >= 0) {
        return EEXIST;
    }
    EntryAt(source).name.assign(to, to + toLength);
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
