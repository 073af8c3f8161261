// SPDX-License-Identifier: MIT
// kzt: converts between WAV and KZT files, describes them, and records.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/kzt/command_line.h"
#include "tools/kzt/convert_command.h"
#include "tools/kzt/info_command.h"
#include "tools/kzt/output_file.h"
#include "tools/kzt/record_command.h"

namespace {

// Chooses what to run from the first word and returns the exit status. Help and version requests
// are answered at once; other words must name a command. Encode, decode and info share one option
// parser, while record receives its raw arguments.
int Dispatch(int argc, char** argv) {
  using kzt_tool::Command;
  if (argc < 2) return kzt_tool::UsageError("no command given");
  const std::string word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    if (word == "help" && argc > 2) {
      const std::optional<Command> command = kzt_tool::CommandNamed(argv[2]);
      if (!command) return kzt_tool::UsageError("unknown command '" + std::string(argv[2]) + "'");
      std::fputs(kzt_tool::CommandHelp(*command).c_str(), stdout);
      return 0;
    }
    std::fputs(kzt_tool::OverviewHelp().c_str(), stdout);
    return 0;
  }
  if (word == "--version" || word == "-V") {
    std::fputs(kzt_tool::VersionLine().c_str(), stdout);
    return 0;
  }
  const std::optional<Command> command = kzt_tool::CommandNamed(word);
  if (!command) {
    // Options other than --help and --version belong to a command.
    return kzt_tool::UsageError(word[0] == '-' ? "a command must come before '" + word + "'"
                                               : "unknown command '" + word + "'");
  }
  // Passing argv + 1 makes the command name argv[0]. Record leaves before the interrupt handlers
  // below are installed.
  if (*command == Command::kRecord) return KztRecordCommand(argc - 1, argv + 1);

  kzt_tool::Options options;
  // A status means the command line was fully answered, by help (0) or a usage error (2).
  if (const std::optional<int> status =
          kzt_tool::ParseCommandLine(*command, argc - 1, argv + 1, &options)) {
    return *status;
  }
  if (*command == Command::kInfo) return kzt_tool::InfoCommand(options);
  // The handlers must be in place before conversion creates its first temporary file.
  kzt_tool::InstallInterruptCleanup();
  return kzt_tool::ConvertCommand(options);
}

}  // namespace

int main(int argc, char** argv) {
  // Catching here guarantees unwinding, so destructors can discard unfinished outputs.
  try {
    return Dispatch(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kzt: %s\n", error.what());
    return 1;
  }
}
