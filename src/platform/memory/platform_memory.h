// The platform layer for in-process fuzzing: a folder of files held in memory
// (the buffer, and what a repair makes beside it),
// standard output collected in memory, and standard input taken from given
// bytes. A run here returns its end; the process end is main's, which an
// in-process run has not, so ending the process aborts. No call ever fails, so every run ends on
// the data alone. Misuse of the interface (a closed handle, a write through a read-only one, a
// second header window) aborts, so the fuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace puftest::memory {

// Starts a fresh run: the buffer file is named `name` and holds `data`, standard
// input holds `input`, standard output is empty, no file is open, no memory
// block is out.
void ResetPlatform(const char* name, const uint8_t* data, std::size_t size, const uint8_t* input,
                   std::size_t inputSize);

// Runs body(context), which returns the run's exit code, and returns that
// code as a process would end with it (its low byte). From then on until the
// next reset, any write to standard output aborts: the endings must have
// written out all console text before they returned the end.
int RunInProcess(int (*body)(void*), void* context);

// What the buffer's name holds now (empty when nothing is there).
const std::vector<uint8_t>& FileBytes();
// What a name holds, or nullptr when there is nothing under it.
const std::vector<uint8_t>* FileBytesOf(const char* name);
// Names in the folder: the buffer and every file a run made.
std::size_t NameCount();
// Whether two names lead to one file (a hard link).
bool SameFile(const char* a, const char* b);
// Whether the file system has hard links (the default); without them a
// repair keeps its backup as a copy.
void SetHardLinks(bool supported);
const std::vector<uint8_t>& StandardOutput();
std::size_t StandardInputConsumed();
// Cuts done on the file since the reset.
int TruncateCount();

}  // namespace puftest::memory
