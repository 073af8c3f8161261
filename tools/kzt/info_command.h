// `kzt info FILE...`: the stream header of a KZT file, or the format of a
// WAV file, on stdout.
#pragma once

namespace kzt_tool {

// argv[0] is "info". Returns 0 when every file was described, 1 when any
// could not be, 2 for a bad command line.
int InfoCommand(int argc, char** argv);

}  // namespace kzt_tool
