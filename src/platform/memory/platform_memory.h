// The platform layer for in-process fuzzing: one buffer file held in memory,
// standard output collected in memory, standard input taken from given bytes,
// and a process end that returns to the caller of RunInProcess instead of
// leaving. No call ever fails, so every run ends on the data alone. Misuse of
// the interface (a closed handle, a write through a read-only one, a second
// header window) aborts, so the fuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace puftest::memory {

// Starts a fresh run: the one file is named `name` and holds `data`, standard
// input holds `input`, standard output is empty, no file is open, no memory
// block is out.
void ResetPlatform(const char* name, const uint8_t* data, std::size_t size, const uint8_t* input,
                   std::size_t inputSize);

// Runs body(context) until it ends the process and returns the exit code, or
// -1 when body returned instead. From then on until the next reset, any write
// to standard output aborts: the ending operations must have written out all
// console text before they ended the process.
int RunInProcess(void (*body)(void*), void* context);

const std::vector<uint8_t>& FileBytes();
const std::vector<uint8_t>& StandardOutput();
std::size_t StandardInputConsumed();
// Cuts done on the file since the reset.
int TruncateCount();

}  // namespace puftest::memory
