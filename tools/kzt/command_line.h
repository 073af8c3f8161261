// Options of `kzt encode` and `kzt decode`, parsed from the words after the
// subcommand.
#pragma once

#include <string>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt_tool {

struct ConvertOptions {
  std::vector<std::string> inputs;
  std::string output;  // empty: derived from each input's name
  bool force = false;
  bool quiet = false;
  // The settings of the host exports unless the command line says otherwise;
  // channels and sampling rate come from each input file.
  KZTEncodeParameter parameter = {1, 0, 2, 256, KZT_CHANNEL_MODE_LR, 1};
};

enum class Direction { kEncode, kDecode };

// argv[0] is the subcommand. Returns false after printing the reason on
// stderr when the words are not a valid command line.
bool ParseConvertOptions(Direction direction, int argc, char** argv, ConvertOptions* options);

}  // namespace kzt_tool
