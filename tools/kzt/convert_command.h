// SPDX-License-Identifier: MIT
// `kzt encode` and `kzt decode`: each input file becomes one output file.
#pragma once

#include "tools/kzt/command_line.h"

namespace kzt_tool {

// Runs `kzt encode` or `kzt decode` as options.command says. Returns the
// exit status: 0 when every file was converted, 1 when any failed.
int ConvertCommand(const Options& options);

}  // namespace kzt_tool
