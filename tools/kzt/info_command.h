// SPDX-License-Identifier: MIT
// `kzt info FILE...`: the stream header of a KZT file, or the format of a
// WAV file, on stdout.
#pragma once

#include "tools/kzt/command_line.h"

namespace kzt_tool {

// Describes options.inputs. Returns 0 when every file was described, 1 when
// any could not be.
int InfoCommand(const Options& options);

}  // namespace kzt_tool
