// `kzt encode` and `kzt decode`: each input file becomes one output file.
#pragma once

#include "tools/kzt/command_line.h"

namespace kzt_tool {

// argv[0] is the subcommand. Returns the exit status: 0 when every file was
// converted, 1 when any failed, 2 for a bad command line.
int ConvertCommand(Direction direction, int argc, char** argv);

}  // namespace kzt_tool
