// The program's run sequence, from the command line to the verdict.
#pragma once

#include "base/globals.h"
#include "platform/platform.h"

namespace puftest {

// What the command line asks for. The first argument that holds a byte above
// 32, with the bytes 0..32 at both of its ends left out, is the buffer's name
// (blanks inside belong to it) unless it is a switch: --help or -h (on
// Windows also /?) for the usage text, --version or -V for the version line.
// No such argument: the usage text. Further arguments are ignored.
enum class Request { Usage, Help, Version, Check };
struct CommandLineChoice {
    Request request;
    FileName name;  // for Check: a look into the argument
};
CommandLineChoice ChooseFromCommandLine(ArgumentText arguments, SystemKind system);

[[noreturn]] void RunProgram(ArgumentText arguments);

}  // namespace puftest
