// SPDX-License-Identifier: MIT
// The command line of every `kzt` command: one table of options, one
// parser, one help text per command built from the table, and the checks of
// settings that depend on the file being encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/host_settings.h"
#include "tamselwavkzt/kzt_codec.h"

namespace kzt_tool {

enum class Command { kEncode, kDecode, kInfo, kRecord };

// Everything the command line can say. Each command reads the fields of the
// options it accepts; the others keep their defaults.
struct Options {
  Command command = Command::kEncode;
  // The file words in their order: inputs of encode, decode and info; the
  // output of record when no -o names it. "-" is standard input.
  std::vector<std::string> inputs;
  std::string output;  // -o; empty: derived from each input's name; "-" is standard output
  bool force = false;  // -f: replace an existing output file
  bool quiet = false;  // -q: nothing on stderr but errors

  // encode. The settings of the host exports unless the command line says
  // otherwise; channels and sampling rate come from each input file.
  KZTEncodeParameter parameter = kzt::kHostEncodeParameter;
  bool block_size_given = false;  // --block-size was given (checked against each file)
  uint32_t effort = KZT_RECOMMENDED_EFFORT;  // --effort: 0 is the fixed encoder of the exports

  // encode and decode
  uint32_t threads = 0;                // -j: 0 means one per processor
  bool decode_through_errors = false;  // -F: keep what a damaged stream yields, exit 0

  // record
  std::optional<uint32_t> seconds;  // --seconds: stop after this many; none: until a signal
  bool record_kzt = false;          // --kzt: also write the recording as a KZT stream
};

// The highest --effort value the command line takes.
inline constexpr uint32_t kMaxEffortOption = KZT_MAX_EFFORT;
// The most conversion threads -j takes.
inline constexpr uint32_t kMaxThreads = KZT_MAX_THREADS;
// The longest recording: what a WAV header can state at 8000 Hz, 16-bit mono.
inline constexpr uint32_t kMaxRecordSeconds = 268435;

// Parses the words after the command name (argv[0] is the command name).
// Returns the exit status when the command line is the whole answer: 0
// after --help or --version (printed on stdout), 2 after a usage error
// (printed on stderr as "kzt: ..." and a hint). Returns nothing when the
// command is to run with *options.
std::optional<int> ParseCommandLine(Command command, int argc, char** argv, Options* options);

// The name of a command word ("encode", ...), or nothing.
std::optional<Command> CommandNamed(const std::string& word);

// "kzt (TamselWAVKZT) VERSION\n", printed by -V and --version.
std::string VersionLine();

// The overview printed by `kzt --help`, and the help of one command.
std::string OverviewHelp();
std::string CommandHelp(Command command);

// Prints a usage error as "kzt: MESSAGE" with the hint to the help of
// command (the overview without one). Returns 2, the exit status.
int UsageError(const std::string& message, std::optional<Command> command = std::nullopt);

// Why a file of this format cannot be encoded with parameter (whose channel
// count and rate are ignored), in words for the line "kzt: FILE: REASON";
// empty when it can. A block size too small for the file names the option
// and the range that works for this file, taken from the block geometry.
std::string EncodeInputProblem(const KZTEncodeParameter& parameter, uint32_t num_channels,
                               uint32_t sampling_rate, uint64_t num_samples);

// The smallest --block-size that gives blocks with room for codes beside
// their block headers, for num_channels (1 or 2) at bits_per_sample (2..4).
uint16_t SmallestBlockSize(uint16_t num_channels, uint16_t bits_per_sample);

}  // namespace kzt_tool
