// SPDX-License-Identifier: MIT
// `kzt record OUT.wav [--seconds N] [--kzt] [-q]`: records the default audio
// input into OUT.wav until N seconds are in the file or Ctrl-C.
#pragma once

// argv[0] is "record". Returns the tool's exit status: 0 success, 1 failure,
// 2 bad usage (the reason and a hint are printed on stderr).
int KztRecordCommand(int argc, char** argv);
