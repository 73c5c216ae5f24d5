// The program's run sequence, from the command line to the verdict.
#pragma once

#include "base/file_name.h"
#include "base/run_end.h"
#include "detect/detect_format.h"
#include "dialogue/offer_removal.h"
#include "dialogue/replace_buffer.h"
#include "platform/platform.h"

namespace puftest {

// What the command line asks for. Arguments are looked at with the bytes
// 0..32 at both of their ends left out; one that is nothing else is skipped.
// Until "--", an argument that is exactly an option's spelling is that
// option wherever it stands, before or after the name, and "-" followed by
// two or more of the letters r, y, n is those short options (-ry is -r -y).
// The first other argument is the name (blanks inside belong to it); further
// ones are ignored. --repair or -r hands damage to the repair instead of the
// cut. --help or -h (on Windows also /?) asks for the usage text, --version
// or -V for the version line: the first of them given decides, whatever else
// stands there. No name at all: the usage text.
enum class Request { Usage, Help, Version, Check };
struct CommandLineChoice {
    Request request = Request::Usage;
    FileName name;                // for Check: a look into the argument
    Answer answer = Answer::Ask;  // --yes, --no: the last one given decides
    bool repair = false;          // --repair: damage goes to the repair, not the cut
};
CommandLineChoice ChooseFromCommandLine(ArgumentText arguments, SystemKind system);

// What the run reads into, set up once before it (main) and handed down:
// each reader gets a part of its own.
struct RunMemory {
    TextReader detection;  // the format's detection
    WalkMemory walk;       // the check's walk, and the removal's walk under the guard
    RepairMemory repair;   // the repair's plans, names and new file
};

// The run sequence; ends the run, and returns the end for main to end the
// process with.
RunEnd RunProgram(ArgumentText arguments, RunMemory& memory);

}  // namespace puftest
