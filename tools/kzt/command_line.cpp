/*
 * Turns a command's arguments into an Options record and prints the help, version and usage-error
 * texts. One option table feeds the getopt lists, the help pages and the messages about misplaced
 * options, so these agree on which command takes what. ParseCommandLine returns nothing when the
 * command should go on, and otherwise the exit status: 0 after help or version, 2 after a usage
 * error. Limits that depend on an input's channels or length are left to EncodeInputProblem, which
 * needs the opened file's properties. The name, usage and summary arrays are indexed by Command,
 * so their order must follow its values.
 */
#include "tools/kzt/command_line.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "tamselwavkzt/kzt_version.h"

namespace kzt_tool {

namespace {

// Which commands take an option.
enum CommandSet : unsigned {
  // Each command owns the bit at its enum value, the same one Bit() gives. In the order of
  // kCommandNames encode is 1, decode 2, info 4 and record 8, so kWriters is 11 and kEvery 15.
  kEncodeOnly = 1u << static_cast<unsigned>(Command::kEncode),
  kDecodeOnly = 1u << static_cast<unsigned>(Command::kDecode),
  kInfoOnly = 1u << static_cast<unsigned>(Command::kInfo),
  kRecordOnly = 1u << static_cast<unsigned>(Command::kRecord),
  kConvert = kEncodeOnly | kDecodeOnly,
  kWriters = kConvert | kRecordOnly,
  kEvery = kWriters | kInfoOnly,
};

unsigned Bit(Command command) { return 1u << static_cast<unsigned>(command); }

// getopt's value for each option: its short letter, or a code above every
// character for options with a long name only.
enum OptionCode : int {
  kHelp = 'h',
  kVersion = 'V',
  kOutput = 'o',
  kForce = 'f',
  kQuiet = 'q',
  kThreads = 'j',
  kDecodeThroughErrors = 'F',
  // HasShortName separates the two kinds of option at 256, so codes without a letter must not
  // start lower.
  kBits = 256,
  kBlockSize,
  kTrials,
  kMidSide,
  kEffort,
  kSeconds,
  kKzt,
};

// One row describes an option for getopt, the help and the error messages alike. A new row also
// needs its own case in ParseCommandLine, or it ends in the default branch there.
struct OptionSpec {
  int code;
  const char* name;   // the long name, without "--"
  const char* value;  // the value's name in the help; null for a flag
  unsigned commands;  // CommandSet
  const char* help;
};

// The texts spell these limits as plain digits, so a changed constant stops the build until they
// are revised. Some range messages in ParseCommandLine repeat the same digits.
static_assert(kMaxEffortOption == 5 && kMaxThreads == 256 && kMaxRecordSeconds == 268435,
              "the help texts below state these ranges");

// Every option of every command, in the order the help lists them.
constexpr OptionSpec kOptions[] = {
    {kOutput, "output", "FILE", kWriters, "output file; '-' is standard output"},
    {kForce, "force", nullptr, kWriters, "replace an existing output file"},
    {kQuiet, "quiet", nullptr, kWriters, "print nothing but errors"},
    {kBits, "bits", "2|3|4", kEncodeOnly, "bits per sample (default 2)"},
    {kBlockSize, "block-size", "BYTES", kEncodeOnly,
     "largest block in bytes, up to 65535 (default 256); the smallest that works depends on "
     "the channels and bits"},
    {kTrials, "trials", "N", kEncodeOnly,
     "starting-state search trials per block at effort 0, 0 to 255 (default 1)"},
    {kMidSide, "mid-side", nullptr, kEncodeOnly, "code a stereo pair as mid and side"},
    {kEffort, "effort", "N", kEncodeOnly,
     "encoder effort, 0 to 5 (default 2): 0 is the standard encoder, whose streams equal the "
     "library exports' byte for byte; 1 to 5 fit and search every block for better quality at "
     "the same size, each level slower (2 runs at about 1/11 of the speed of 0, 5 at about "
     "1/1500 to 1/7500); every level's streams decode with any KZT decoder"},
    {kThreads, "threads", "N", kConvert,
     "conversion threads, 1 to 256 (default: one per processor): a stream's blocks decode side "
     "by side, and several files convert side by side"},
    {kDecodeThroughErrors, "decode-through-errors", nullptr, kDecodeOnly,
     "keep what a damaged or cut stream decodes to, and exit 0"},
    {kSeconds, "seconds", "N", kRecordOnly,
     "stop after N seconds, 1 to 268435 (default: at Ctrl-C)"},
    {kKzt, "kzt", nullptr, kRecordOnly,
     "also write the recording as OUT.kzt (2 bits, blocks of 256 bytes)"},
    {kHelp, "help", nullptr, kEvery, "print this help and exit"},
    {kVersion, "version", nullptr, kEvery, "print the version and exit"},
};

// The position is the Command value: NameOf indexes by it, and CommandNamed casts the index back.
constexpr const char* kCommandNames[] = {"encode", "decode", "info", "record"};

const char* NameOf(Command command) { return kCommandNames[static_cast<unsigned>(command)]; }

// Null is an ordinary answer for the parser, which also looks up what getopt leaves in optopt,
// such as 0 or an unknown letter.
const OptionSpec* FindByCode(int code) {
  for (const OptionSpec& option : kOptions) {
    if (option.code == code) return &option;
  }
  return nullptr;
}

bool HasShortName(const OptionSpec& option) { return option.code < 256; }

// "-o, --output" or "--bits".
std::string Names(const OptionSpec& option) {
  std::string names;
  if (HasShortName(option)) names = std::string("-") + static_cast<char>(option.code) + ", ";
  return names + "--" + option.name;
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

// The commands other than command that take option, as "kzt encode" or
// "kzt encode, decode and record".
std::string OtherCommands(const OptionSpec& option, Command command) {
  std::vector<const char*> names;
  for (unsigned i = 0; i < std::size(kCommandNames); ++i) {
    if ((option.commands & (1u << i)) != 0 && i != static_cast<unsigned>(command)) {
      names.push_back(kCommandNames[i]);
    }
  }
  std::string list = "kzt";
  for (size_t i = 0; i < names.size(); ++i) {
    // The first position is tested before the last, so a single name gets a plain space and no
    // "and".
    list += i == 0 ? " " : i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

// How many long options of command begin with the word's name, for telling
// an ambiguous abbreviation from an unknown option.
int PrefixMatches(std::string_view word, Command command) {
  // Short options count no matches, so they are reported as unknown, not as ambiguous. Under
  // encode "--t" matches trials and threads and gives 2; under decode it matches only threads.
  if (word.substr(0, 2) != "--") return 0;
  const std::string_view name = word.substr(2);
  int matches = 0;
  for (const OptionSpec& option : kOptions) {
    if ((option.commands & Bit(command)) != 0 &&
        std::string_view(option.name).substr(0, name.size()) == name) {
      ++matches;
    }
  }
  return matches;
}

// The whole text must be one decimal number within low to high. from_chars accepts no leading
// space or sign for an unsigned value and reports overflow, and the end test turns away "12x",
// where parsing stops after 12.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

const char* kUsageLines[] = {
    "kzt encode [OPTION]... IN.wav...",
    "kzt decode [OPTION]... IN.kzt...",
    "kzt info FILE...",
    "kzt record [OPTION]... OUT.wav",
};

const char* kCommandSummaries[] = {
    // Each summary is one string, whatever its number of lines.
    ("Encodes audio files (WAV of any kind, RF64, W64, AIFF, FLAC, ...; mono or\n"
     "stereo) to KZT: integer samples keep their top 16 bits, floating-point ones\n"
     "are rounded to 16 bits. IN.wav becomes IN.kzt unless -o names the output.\n"
     "'-' reads standard input; as the KZT header states the length, a piped\n"
     "input's stream is finished by rewriting the header, or, when the output is\n"
     "a pipe too, spooled to $TMPDIR first (an eighth of the input or less).\n"),
    "Decodes KZT files to WAV; IN.kzt becomes IN.wav unless -o names the output,\n"
    "whose extension picks the format (16-bit WAV by default). '-' reads\n"
    "standard input.\n",
    "Prints the header fields of KZT files, with a warning when a stream holds\n"
    "less than its header announces, and the format of audio files (WAV, AIFF,\n"
    "FLAC, ...), with duration and bit rate. '-' reads standard input.\n",
    ("Records the default audio input (8000 Hz, 16-bit mono) into OUT.wav until\n"
     "N seconds are recorded or Ctrl-C.\n"),
};

constexpr const char* kFooter =
    "Outputs are written under a temporary name and renamed when complete: a\n"
    "failed command leaves no partial file, and an existing file is kept unless\n"
    "-f is given. Exit status: 0 success, 1 a file failed, 2 bad usage.\n";

// The option list of one command, help texts wrapped beside the names.
std::string OptionList(Command command) {
  std::string text;
  for (const OptionSpec& option : kOptions) {
    if ((option.commands & Bit(command)) == 0) continue;
    std::string names = "  " + Names(option);
    if (option.value != nullptr) names += std::string(" ") + option.value;
    constexpr size_t kColumn = 28;
    constexpr size_t kWidth = 79;
    // Two spaces must remain between the names and the help. "  -F, --decode-through-errors" has
    // 29 characters, so it gets a line of its own and the help starts below it.
    if (names.size() + 2 > kColumn) {
      text += names + "\n";
      names.clear();
    }
    names.resize(kColumn, ' ');
    // Wrap the help at word boundaries.
    std::string_view help = option.help;
    while (!help.empty()) {
      size_t take = help.size();
      if (kColumn + take > kWidth) {
        // The help has 79 - 28 = 51 characters per line. A space at index 51 still counts, as the
        // piece before it fills the line exactly; a word longer than that is cut at 51.
        take = help.rfind(' ', kWidth - kColumn);
        if (take == std::string_view::npos || take == 0) take = kWidth - kColumn;
      }
      text += names + std::string(help.substr(0, take)) + "\n";
      // Later lines of the same help text start with blanks in place of the names.
      names.assign(kColumn, ' ');
      help.remove_prefix(take);
      while (!help.empty() && help.front() == ' ') help.remove_prefix(1);
    }
  }
  return text;
}

}  // namespace

std::optional<Command> CommandNamed(const std::string& word) {
  for (unsigned i = 0; i < std::size(kCommandNames); ++i) {
    if (word == kCommandNames[i]) return static_cast<Command>(i);
  }
  return std::nullopt;
}

std::string VersionLine() { return std::string("kzt (TamselWAVKZT) ") + KZTVersionString() + "\n"; }

std::string OverviewHelp() {
  std::string text = "Usage: ";
  for (size_t i = 0; i < std::size(kUsageLines); ++i) {
    // Seven spaces match the width of "Usage: ", which lines up the commands below each other.
    text += i == 0 ? "" : "       ";
    text += kUsageLines[i];
    text += "\n";
  }
  text +=
      "       kzt help [COMMAND] | --help | --version\n"
      "\n"
      "  encode  WAV to KZT\n"
      "  decode  KZT to WAV\n"
      "  info    describe KZT and WAV files\n"
      "  record  record the default audio input into a WAV file\n"
      "\n"
      "'kzt COMMAND --help' lists the options of a command.\n\n";
  return text + kFooter;
}

// The footer speaks of output files, so info, which writes none, goes without it.
std::string CommandHelp(Command command) {
  const auto index = static_cast<unsigned>(command);
  return std::string("Usage: ") + kUsageLines[index] + "\n" + kCommandSummaries[index] + "\n" +
         OptionList(command) + (command == Command::kInfo ? "" : std::string("\n") + kFooter);
}

// Prints to stderr, unlike requested help, and returns the status for bad usage so that callers
// can pass it straight on. Without a command the hint leads to the general help.
int UsageError(const std::string& message, std::optional<Command> command) {
  const std::string hint =
      command ? std::string("kzt ") + NameOf(*command) + " --help" : "kzt --help";
  std::fprintf(stderr, "kzt: %s\nTry '%s' for more information.\n", message.c_str(), hint.c_str());
  return 2;
}

// Fills options as it goes, so after a usage error they may be partly set. argv[0] is skipped, as
// getopt treats it as the program name.
std::optional<int> ParseCommandLine(Command command, int argc, char** argv, Options* options) {
  options->command = command;
  // The table filtered to this command, in getopt's form. A leading '-'
  // returns file words in order as code 1, so that options and files mix
  // even under POSIXLY_CORRECT; ':' reports a missing value apart.
  std::string short_options = "-:";
  std::vector<option> long_options;
  for (const OptionSpec& known : kOptions) {
    if ((known.commands & Bit(command)) == 0) continue;
    const int has_value = known.value != nullptr ? required_argument : no_argument;
    // With a null flag pointer getopt_long returns the code itself, so the short and long forms of
    // an option reach the same case.
    long_options.push_back({known.name, has_value, nullptr, known.code});
    if (HasShortName(known)) {
      short_options += static_cast<char>(known.code);
      if (has_value == required_argument) short_options += ':';
    }
  }
  // getopt_long finds the end of the list by this zero entry.
  long_options.push_back({nullptr, 0, nullptr, 0});

  const auto fail = [command](const std::string& message) {
    return std::optional<int>(UsageError(message, command));
  };
  // Quotes optarg, so it may be used only in the case of an option that takes a value.
  const auto bad_value = [&](int code, const std::string& range) {
    return fail("option --" + std::string(FindByCode(code)->name) + " needs " + range + ", not " +
                Quoted(optarg));
  };

  // Silences getopt's own messages; the cases below word them instead. Its state is global to the
  // process, so two parses must not run at once.
  opterr = 0;
  optind = 0;  // a full restart: the parser may run more than once in a process
  for (;;) {
    const int code = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    const std::string_view word = argv[optind - 1];
    switch (code) {
      // A file word, or "-" for a standard stream, in its place among the options.
      case 1:
        options->inputs.emplace_back(optarg);
        break;
      case ':':
        if (const OptionSpec* known = FindByCode(optopt)) {
          return fail("option --" + std::string(known->name) + " needs a value");
        }
        return fail("option " + Quoted(word) + " needs a value");
      // Several mistakes arrive here. A flag given a value, as in "--force=1", leaves the flag's
      // code in optopt; an unknown letter leaves that letter; an unknown or ambiguous long name
      // leaves 0. The tests below tell these apart and also find options that exist but belong to
      // another command.
      case '?': {
        const OptionSpec* known = FindByCode(optopt);
        if (known != nullptr && (known->commands & Bit(command)) != 0) {
          return fail("option --" + std::string(known->name) + " takes no value");
        }
        if (known == nullptr && word.substr(0, 2) == "--") {
          // For "--bits=3" the sign is at index 6, so 4 characters are taken: "bits". Without a
          // sign the length becomes huge and substr takes the rest of the word.
          const std::string_view name = word.substr(2, word.find('=') - 2);
          // getopt was given only this command's options, so the full table is searched for the
          // exact name.
          for (const OptionSpec& other : kOptions) {
            if (name == other.name) known = &other;
          }
        }
        const std::string shown = optopt != 0 && word.substr(0, 2) != "--"
                                      ? std::string("-") + static_cast<char>(optopt)
                                      : std::string(word.substr(0, word.find('=')));
        // "kzt decode --bits=3" ends here with "option '--bits' belongs to kzt encode, not to kzt
        // decode".
        if (known != nullptr && (known->commands & Bit(command)) == 0) {
          return fail("option " + Quoted(shown) + " belongs to " + OtherCommands(*known, command) +
                      ", not to kzt " + NameOf(command));
        }
        return fail(PrefixMatches(shown, command) > 1 ? "ambiguous option " + Quoted(shown)
                                                      : "unknown option " + Quoted(shown));
      }
      // Help and version end the parse at once, so mistakes further along the line go unreported,
      // while earlier ones have already won.
      case kHelp:
        std::fputs(CommandHelp(command).c_str(), stdout);
        return 0;
      case kVersion:
        std::fputs(VersionLine().c_str(), stdout);
        return 0;
      case kOutput:
        // An empty name would pass for a missing -o in the checks after the loop.
        if (optarg[0] == '\0') return fail("option --output needs a file name");
        options->output = optarg;
        break;
      case kForce:
        options->force = true;
        break;
      case kQuiet:
        options->quiet = true;
        break;
      case kBits: {
        const auto bits = ParseNumber(optarg, 2, 4);
        if (!bits) return bad_value(code, "2, 3 or 4");
        // The range check comes first, so this narrowing loses nothing; the same holds for the
        // block size and trials.
        options->parameter.bits_per_sample = static_cast<uint16_t>(*bits);
        break;
      }
      case kBlockSize: {
        // The smallest size that works depends on each file's channels; it
        // is checked against every input before anything is written.
        const auto size = ParseNumber(optarg, KZT_BLOCK_HEADER_SIZE + 1, 65535);
        if (!size) return bad_value(code, "a byte count from 19 to 65535");
        options->parameter.max_block_size = static_cast<uint16_t>(*size);
        // Kept apart from the value, so a given size equal to the default can still be told from
        // no size at all.
        options->block_size_given = true;
        break;
      }
      case kTrials: {
        const auto trials = ParseNumber(optarg, 0, 255);
        if (!trials) return bad_value(code, "a count from 0 to 255");
        options->parameter.num_encode_trials = static_cast<uint8_t>(*trials);
        break;
      }
      case kMidSide:
        options->parameter.channel_mode = KZT_CHANNEL_MODE_MS;
        break;
      case kEffort: {
        const auto effort = ParseNumber(optarg, 0, kMaxEffortOption);
        if (!effort)
          return bad_value(code, "a level from 0 to " + std::to_string(kMaxEffortOption));
        options->effort = *effort;
        break;
      }
      case kThreads: {
        const auto threads = ParseNumber(optarg, 1, kMaxThreads);
        if (!threads) return bad_value(code, "a count from 1 to 256");
        options->threads = *threads;
        break;
      }
      case kDecodeThroughErrors:
        options->decode_through_errors = true;
        break;
      case kSeconds: {
        const auto seconds = ParseNumber(optarg, 1, kMaxRecordSeconds);
        if (!seconds) return bad_value(code, "a whole number from 1 to 268435");
        options->seconds = *seconds;
        break;
      }
      case kKzt:
        options->record_kzt = true;
        break;
      // Reached when a table row has no case of its own.
      default:
        return fail("option " + Quoted(word) + " is not handled");
    }
  }
  // Files before "--" came through the loop as code 1; what is left may begin with a dash, as in
  // "-- -take.wav".
  for (int i = optind; i < argc; ++i) options->inputs.emplace_back(argv[i]);  // after "--"

  // Record has no inputs: its one file word is the output unless -o already named it. The word is
  // removed from inputs once used, so anything still there is one name too many, as in "record
  // a.wav b.wav" or "record -o a.wav b.wav".
  if (command == Command::kRecord) {
    if (options->output.empty() && !options->inputs.empty()) {
      options->output = options->inputs.front();
      options->inputs.erase(options->inputs.begin());
    }
    if (options->output.empty()) return fail("no output file given");
    if (!options->inputs.empty()) return fail("one output file only");
    return std::nullopt;
  }
  if (options->inputs.empty()) return fail("no input file given");
  if (!options->output.empty() && options->inputs.size() > 1) {
    return fail("-o names one output file; give a single input with it");
  }
  return std::nullopt;
}

// Tries each size upward from the bare headers until the geometry leaves room for data behind
// them, or returns 0 when the geometry is refused or no size up to 65535 works. It searches
// because the library may settle on a smaller block than the maximum it is given.
uint16_t SmallestBlockSize(uint16_t num_channels, uint16_t bits_per_sample) {
  const uint32_t headers = uint32_t{KZT_BLOCK_HEADER_SIZE} * num_channels;
  // The counter has 32 bits because a 16-bit one could never exceed 65535 and the loop might not
  // end.
  for (uint32_t size = headers; size <= 65535; ++size) {
    uint16_t block_size = 0;
    if (KZTComputeBlockGeometry(static_cast<uint16_t>(size), num_channels, bits_per_sample,
                                &block_size, nullptr) != KZT_RESULT_OK) {
      return 0;
    }
    // Returns the maximum that was tried, not the resulting block size, since the maximum is what
    // --block-size sets.
    if (block_size > headers) return static_cast<uint16_t>(size);
  }
  return 0;
}

// An empty result means the input can be encoded with these parameters; otherwise the first
// problem found is named.
std::string EncodeInputProblem(const KZTEncodeParameter& parameter, uint32_t num_channels,
                               uint32_t sampling_rate, uint64_t num_samples) {
  if (num_channels == 0 || num_channels > KZT_MAX_CHANNELS) {
    return std::to_string(num_channels) + " channels; a KZT file holds one or two";
  }
  if (sampling_rate == 0) return "sampling rate of 0 Hz";
  if (num_samples == 0) return "no samples to encode";
  if (num_samples > UINT32_MAX) return "more samples than a KZT file can hold (4294967295)";
  // Narrowed only after the channel check: 65537 channels would otherwise turn into 1 and pass as
  // mono.
  const auto channels = static_cast<uint16_t>(num_channels);
  const uint16_t smallest = SmallestBlockSize(channels, parameter.bits_per_sample);
  // The default size goes through this test as well, so the message can appear when no
  // --block-size was given.
  if (parameter.max_block_size < smallest) {
    return "--block-size " + std::to_string(parameter.max_block_size) + " is too small for " +
           (channels == 1 ? "mono" : "stereo") + " at " +
           std::to_string(parameter.bits_per_sample) + " bits: give " + std::to_string(smallest) +
           " to 65535";
  }
  return "";
}

}  // namespace kzt_tool
