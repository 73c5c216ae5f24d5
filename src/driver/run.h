// The program's run sequence, from the command line to the verdict.
#pragma once

#include "base/file_name.h"
#include "check/walk.h"
#include "platform/platform.h"

namespace puftest {

// What the command line asks for. Arguments are looked at with the bytes
// 0..32 at both of their ends left out; one that is nothing else is skipped.
// Before the name, an argument that is exactly an option's spelling is that
// option, and "--" ends the options. The first other argument is the name
// (blanks inside belong to it); arguments after it are ignored. --repair or
// -r hands damage to the repair instead of the cut. --help or -h
// (on Windows also /?) asks for the usage text, --version or -V for the
// version line; no name at all: the usage text.
enum class Request { Usage, Help, Version, Check };
struct CommandLineChoice {
    Request request = Request::Usage;
    FileName name;                // for Check: a look into the argument
    Answer answer = Answer::Ask;  // --yes, --no: the last one given decides
    bool repair = false;          // --repair: damage goes to the repair, not the cut
};
CommandLineChoice ChooseFromCommandLine(ArgumentText arguments, SystemKind system);

[[noreturn]] void RunProgram(ArgumentText arguments);

}  // namespace puftest
