// kzt: converts between WAV and KZT files, describes them, and records.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/kzt/command_line.h"
#include "tools/kzt/convert_command.h"
#include "tools/kzt/info_command.h"
#include "tools/kzt/output_file.h"
#include "tools/kzt/record_command.h"

namespace {

constexpr const char* kUsage =
    "Usage: kzt encode IN.wav... [-o OUT.kzt] [--bits 2|3|4] [--block-size BYTES]\n"
    "                  [--trials N] [--mid-side] [-f] [-q]\n"
    "       kzt decode IN.kzt... [-o OUT.wav] [-f] [-q]\n"
    "       kzt info FILE...\n"
    "       kzt record OUT.wav [--seconds N] [--kzt] [-q]\n"
    "       kzt --help | --version\n"
    "\n"
    "encode  WAV (integer PCM, 8/16/24/32-bit, mono or stereo) to KZT; IN.wav\n"
    "        becomes IN.kzt unless -o names the output.\n"
    "          --bits 2|3|4        bits per sample (default 2)\n"
    "          --block-size BYTES  largest block, 18 to 65535 (default 256)\n"
    "          --trials N          starting-state search trials, 0 to 255 (default 1)\n"
    "          --mid-side          code a stereo pair as mid and side\n"
    "decode  KZT to 16-bit WAV; IN.kzt becomes IN.wav unless -o names the output.\n"
    "info    KZT header fields or WAV format, duration and bit rate.\n"
    "record  the default audio input (8000 Hz, 16-bit mono) into a WAV file.\n"
    "\n"
    "  -o, --output FILE  output file; '-' writes to standard output\n"
    "  -f, --force        replace existing output files\n"
    "  -q, --quiet        no progress lines\n"
    "\n"
    "Outputs are written under a temporary name and renamed when complete, so a\n"
    "failed conversion leaves no partial file and existing files are kept unless\n"
    "-f is given. Exit status: 0 success, 1 a file failed, 2 bad usage.\n";

int Dispatch(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
      std::strcmp(command, "help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("kzt (TamselWAVKZT) %s\n", KZT_VERSION);
    return 0;
  }
  kzt_tool::InstallInterruptCleanup();
  if (std::strcmp(command, "encode") == 0) {
    return kzt_tool::ConvertCommand(kzt_tool::Direction::kEncode, argc - 1, argv + 1);
  }
  if (std::strcmp(command, "decode") == 0) {
    return kzt_tool::ConvertCommand(kzt_tool::Direction::kDecode, argc - 1, argv + 1);
  }
  if (std::strcmp(command, "info") == 0) return kzt_tool::InfoCommand(argc - 1, argv + 1);
  if (std::strcmp(command, "record") == 0) return KztRecordCommand(argc - 1, argv + 1);
  std::fprintf(stderr, "kzt: unknown command '%s'\nTry 'kzt --help' for more information.\n",
               command);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Dispatch(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kzt: %s\n", error.what());
    return 1;
  }
}
