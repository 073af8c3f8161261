#include "tools/kzt/command_line.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kzt_tool {

namespace {

bool UsageError(const std::string& message) {
  std::fprintf(stderr, "kzt: %s\nTry 'kzt --help' for more information.\n", message.c_str());
  return false;
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long low,
                                         unsigned long high) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// An option's value, given as "--name=value" or as the next word.
class ValueReader {
 public:
  ValueReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Whether argv[*index] is option name; on a match *value holds its value
  // and *index points at the last word consumed.
  bool Match(std::string_view name, int* index, std::optional<std::string_view>* value) const {
    const std::string_view word = argv_[*index];
    if (word == name) {
      if (*index + 1 < argc_) {
        ++*index;
        *value = argv_[*index];
      } else {
        *value = std::nullopt;
      }
      return true;
    }
    if (word.size() > name.size() && word.substr(0, name.size()) == name &&
        word[name.size()] == '=' && name.substr(0, 2) == "--") {
      *value = word.substr(name.size() + 1);
      return true;
    }
    return false;
  }

 private:
  int argc_;
  char** argv_;
};

}  // namespace

bool ParseConvertOptions(Direction direction, int argc, char** argv, ConvertOptions* options) {
  const ValueReader reader(argc, argv);
  const bool encode = direction == Direction::kEncode;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    std::optional<std::string_view> value;
    if (only_files || word.empty() || word[0] != '-' || word == "-") {
      options->inputs.emplace_back(word);
    } else if (word == "--") {
      only_files = true;
    } else if (word == "-f" || word == "--force") {
      options->force = true;
    } else if (word == "-q" || word == "--quiet") {
      options->quiet = true;
    } else if (reader.Match("-o", &i, &value) || reader.Match("--output", &i, &value)) {
      if (!value || value->empty()) return UsageError("option " + Quoted(word) + " needs a file name");
      options->output = *value;
    } else if (encode && word == "--mid-side") {
      options->parameter.channel_mode = KZT_CHANNEL_MODE_MS;
    } else if (encode && reader.Match("--bits", &i, &value)) {
      const auto bits = value ? ParseNumber(*value, 2, 4) : std::nullopt;
      if (!bits) return UsageError(Quoted(word) + " needs 2, 3 or 4");
      options->parameter.bits_per_sample = static_cast<uint16_t>(*bits);
    } else if (encode && reader.Match("--block-size", &i, &value)) {
      // Below 18 bytes no block header fits; the upper bound is the format's.
      const auto size = value ? ParseNumber(*value, 18, 65535) : std::nullopt;
      if (!size) return UsageError(Quoted(word) + " needs a byte count from 18 to 65535");
      options->parameter.max_block_size = static_cast<uint16_t>(*size);
    } else if (encode && reader.Match("--trials", &i, &value)) {
      const auto trials = value ? ParseNumber(*value, 0, 255) : std::nullopt;
      if (!trials) return UsageError(Quoted(word) + " needs a count from 0 to 255");
      options->parameter.num_encode_trials = static_cast<uint8_t>(*trials);
    } else {
      return UsageError("unknown option " + Quoted(word));
    }
  }
  if (options->inputs.empty()) return UsageError("no input file given");
  if (!options->output.empty() && options->inputs.size() > 1) {
    return UsageError("-o names one output file; give a single input with it");
  }
  return true;
}

}  // namespace kzt_tool
