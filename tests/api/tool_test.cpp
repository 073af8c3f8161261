// SPDX-License-Identifier: MIT
// The kzt tool end to end, run through the shell as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/conversion_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/kzt_version.h"
#include "tools/kzt/command_line.h"

namespace kzt_test {
namespace {

using kzt_tool::CommandNamed;

// What one shell line left behind. The status stays -1 unless the shell exited normally, so a
// crash of the shell or a failed start can't pass for one of the statuses 0, 1 or 2 that the tests
// expect.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets its own fixture object, and with it fresh directories, so a test may overwrite or
// link files freely. Within one test the files persist from one Run to the next, and several tests
// build on that.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mono file of 20000 samples. Later checks rely on this length, among them the "956 of
    // 20000" messages and the file-size limit that the decoded file has to exceed.
    WriteWav(File("speech.wav"), {SpeechLike(20000, 8000, 17)}, 8000, 16);
    WriteWav(File("stereo.wav"), {SpeechLike(4000, 22050, 1), Noise(4000, 2, 3000)}, 22050, 16);
  }

  std::string File(const std::string& name) const { return dir_.File(name); }

  // Runs "kzt ARGS" (or a shell line using $KZT) in the test directory.
  Outcome Run(const std::string& line) const {
    // The braces make the two redirections cover the whole line, pipes and lists included, and the
    // closing brace needs the semicolon before it. The redirections are opened after the cd, so
    // the paths from io_ must be absolute. The directory paths stand in single quotes and must not
    // contain one themselves. KZT is set as a plain shell variable, not exported, so it is this
    // shell that has to expand it.
    const std::string command = "cd '" + dir_.path().string() +
                                "' && KZT='" KZT_TOOL_PATH "' && { " + line + " ; } >'" +
                                io_.File("out") + "' 2>'" + io_.File("err") + "'";
    // system() returns a wait status, not an exit code, hence the macros below. The exit code is
    // that of the last command in the line: for "a | b" it is the status of b.
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto out = ReadFileBytes(io_.File("out"));
    const auto err = ReadFileBytes(io_.File("err"));
    outcome.out.assign(out.begin(), out.end());
    outcome.err.assign(err.begin(), err.end());
    return outcome;
  }
  // The arguments are pasted in unquoted, so the shell still interprets them. Callers use this to
  // add pipes and redirections after the tool's own words.
  Outcome Kzt(const std::string& arguments) const { return Run("\"$KZT\" " + arguments); }

  // Names in the test directory, so that a leftover temporary file shows.
  std::vector<std::string> Names() const {
    // The order in which directory_iterator yields entries is unspecified, so the names are sorted
    // to compare with a fixed list. Links are listed as entries themselves, even when their target
    // is missing.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  // Holds the captured stdout and stderr. They are kept out of dir_ because they would otherwise
  // turn up in Names() and break the exact listings.
  TempDir io_;
};

TEST_F(ToolTest, EncodeAndDecodeRoundTripWithDerivedNames) {
  const Outcome encoded = Kzt("encode speech.wav stereo.wav");
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.err, "");  // not a terminal: no progress lines
  EXPECT_EQ(Kzt("decode -o speech-back.wav speech.kzt").status, 0);
  const Outcome decoded = Kzt("decode -q stereo.kzt -o stereo-back.wav");
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  // The round trip is checked by length, and for the stereo file by rate and channel count too.
  // Sample values are not compared.
  EXPECT_EQ(ReadWav16(File("speech-back.wav")).samples[0].size(), 20000u);
  const DecodedWav stereo = ReadWav16(File("stereo-back.wav"));
  EXPECT_EQ(stereo.sampling_rate, 22050u);
  ASSERT_EQ(stereo.samples.size(), 2u);
  EXPECT_EQ(stereo.samples[1].size(), 4000u);
  // The exact listing proves two things: the names derived from the inputs are speech.kzt and
  // stereo.kzt, and no temporary file remains beside them.
  EXPECT_EQ(Names(), (std::vector<std::string>{"speech-back.wav", "speech.kzt", "speech.wav",
                                               "stereo-back.wav", "stereo.kzt", "stereo.wav"}));
}

TEST_F(ToolTest, EncoderSettingsReachTheStream) {
  // Gives one value as a separate word and another after "=", so both ways of writing a long
  // option are covered by a setting that can be read back from the stream.
  const Outcome result =
      Kzt("encode --bits 4 --block-size=1024 --trials 0 --mid-side stereo.wav -o s.kzt");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<uint8_t> bytes = ReadFileBytes(File("s.kzt"));
  // The stream header is 31 bytes long, so index 30 is its last byte. The check must stop the
  // test, since the lines below index the vector directly.
  ASSERT_GE(bytes.size(), 31u);
  EXPECT_EQ(bytes[23], 4);                        // bits per sample
  // The block size is stored high byte first: 1024 is 0x0400, so bytes 24 and 25 hold 4 and 0, and
  // (4 << 8) | 0 gives 1024 again.
  EXPECT_EQ((bytes[24] << 8) | bytes[25], 1024);  // block size
  EXPECT_EQ(bytes[30], 1);                        // mid/side
  // A mono file ignores --mid-side rather than failing.
  EXPECT_EQ(Kzt("encode --mid-side speech.wav").status, 0);
  EXPECT_EQ(ReadFileBytes(File("speech.kzt"))[30], 0);
  const Outcome info = Kzt("info s.kzt stereo.wav speech.kzt");
  EXPECT_EQ(info.status, 0) << info.err;
  for (const char* text : {"KZT stream", "channels:            2 (mid/side)\n", "22050 Hz",
                           "samples per channel: 4000", "WAV file", "bits per sample:     16",
                           "kbit/s", "speech.kzt: KZT stream\n  channels:            1\n"}) {
    EXPECT_NE(info.out.find(text), std::string::npos) << text << " in\n" << info.out;
  }
}

TEST_F(ToolTest, InfoReadsFilesAndPipesAndWarnsOfCutStreams) {
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  std::vector<uint8_t> cut = ReadFileBytes(File("speech.kzt"));
  // Keeps 387 bytes: the 31-byte header, one whole block of 256 and 100 bytes of the next. The
  // unfinished block yields no samples, so the count reported below is the 956 of the first block.
  cut.resize(31 + 256 + 100);  // ends inside the second block
  WriteFileBytes(File("cut.kzt"), cut);
  WriteFileBytes(File("text.txt"), {'h', 'i', '\n'});
  struct Case {
    const char* line;
    int status;
    const char* out;  // a part of stdout
    const char* err;  // all of stderr
  };
  // Stdout is searched for a part, while stderr must match in full, so an empty string there means
  // that nothing was printed. A cut stream is only a warning to info and leaves the status at 0.
  // In the last case the first file fails, yet the second is still described, and the status is 1.
  const Case cases[] = {
      {"\"$KZT\" info cut.kzt", 0,
       "  warning:             stream ends early: 956 of 20000 announced samples per channel "
       "decoded\n",
       ""},
      {"\"$KZT\" info - < speech.kzt", 0, "-: KZT stream\n  channels:            1\n", ""},
      {"cat speech.wav | \"$KZT\" info -", 0,
       "-: WAV file, integer PCM\n  channels:            1\n  sampling rate:       8000 Hz\n"
       "  samples per channel: 20000\n",
       ""},
      {"\"$KZT\" info text.txt speech.kzt", 1, "speech.kzt: KZT stream\n",
       "kzt: text.txt: neither a KZT stream nor an audio file that can be read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = Run(c.line);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, c.err);
  }
  // The counterpart to the cut stream: an intact one must not bring up the warning.
  EXPECT_EQ(Kzt("info speech.kzt").out.find("warning"), std::string::npos);
}

TEST_F(ToolTest, ExistingFilesAreKeptUnlessForced) {
  WriteFileBytes(File("speech.kzt"), {'o', 'l', 'd'});
  const Outcome refused = Kzt("encode speech.wav");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kzt: speech.kzt: already exists (use -f to overwrite)\n");
  // The refusal must come before the output is opened for writing, or the old three bytes would be
  // gone.
  EXPECT_EQ(ReadFileBytes(File("speech.kzt")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Kzt("encode -f speech.wav").status, 0);
  EXPECT_GT(ReadFileBytes(File("speech.kzt")).size(), 31u);
  // Devices are written directly, never replaced, and need no -f.
  EXPECT_EQ(Kzt("decode speech.kzt -o /dev/null").status, 0);
  // Through a symbolic link, the file it names is replaced and the link stays.
  std::filesystem::create_symlink("speech.kzt", File("link.kzt"));
  EXPECT_EQ(Kzt("encode -f --bits 4 speech.wav -o link.kzt").status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(File("link.kzt")));
  // Without --bits the tool encodes at 2 bits, so a 4 here can only come from the run through the
  // link. It shows that the target was rewritten, while the check above shows that the link itself
  // survived.
  EXPECT_EQ(ReadFileBytes(File("speech.kzt"))[23], 4);  // bits per sample
}

// An output that is one of the inputs would be destroyed by the conversion,
// whatever name reaches it.
TEST_F(ToolTest, OutputThatIsAnInputIsRefused) {
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  const std::vector<uint8_t> wav = ReadFileBytes(File("speech.wav"));
  const std::vector<uint8_t> kzt = ReadFileBytes(File("speech.kzt"));
  struct Case {
    const char* line;  // run in the shell, $KZT is the tool
    const char* error;
  };
  // Most lines pass -f, so it is not the check for existing files that stops them. The last one
  // has no -f and still reports the same file, so that check has to come first. The line with ">>"
  // must append: a plain ">" would make the shell empty speech.wav before the tool even starts.
  // Links made by one case stay for the next, hence the -f given to ln.
  const Case cases[] = {
      {"\"$KZT\" encode -f speech.wav -o speech.wav",
       "kzt: speech.wav: is the same file as the input speech.wav\n"},
      {"\"$KZT\" decode -f speech.kzt -o ./speech.kzt",
       "kzt: ./speech.kzt: is the same file as the input speech.kzt\n"},
      {"ln -sf speech.wav link.kzt && \"$KZT\" encode -f speech.wav -o link.kzt",
       "kzt: link.kzt: is the same file as the input speech.wav\n"},
      {"ln -f speech.wav hard.kzt && \"$KZT\" encode -f speech.wav -o hard.kzt",
       "kzt: hard.kzt: is the same file as the input speech.wav\n"},
      // The name derived from one input reaches another input.
      {"ln -f speech.wav stereo.kzt && \"$KZT\" encode -qf stereo.wav speech.wav",
       "kzt: stereo.kzt: is the same file as the input speech.wav\n"},
      {"\"$KZT\" encode speech.wav -o - >> speech.wav",
       "kzt: -: is the same file as the input speech.wav\n"},
      {"\"$KZT\" decode - -o speech.kzt < speech.kzt",
       "kzt: speech.kzt: is the same file as standard input\n"},
  };
  // Both files are compared after every case, not once at the end, so damage is reported under the
  // line that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = Run(c.line);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_EQ(ReadFileBytes(File("speech.wav")), wav);
    EXPECT_EQ(ReadFileBytes(File("speech.kzt")), kzt);
  }
}

// A dangling link is never replaced by a regular file, nor its target made.
TEST_F(ToolTest, DanglingLinkIsNotReplaced) {
  std::filesystem::create_symlink("missing.kzt", File("dangling.kzt"));
  // Tried with and without -f, because forcing allows replacing a file that exists but not
  // creating one through a broken link. The message is the same for both.
  for (const char* arguments :
       {"encode speech.wav -o dangling.kzt", "encode -f speech.wav -o dangling.kzt"}) {
    SCOPED_TRACE(arguments);
    const Outcome outcome = Kzt(arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "kzt: dangling.kzt: is a symbolic link to a missing file; not replaced\n");
    EXPECT_TRUE(std::filesystem::is_symlink(File("dangling.kzt")));
  }
  // missing.kzt is absent from the list, so the link's target was not created by either run.
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.kzt", "speech.wav", "stereo.wav"}));
}

// Settings that cannot code a file are refused before anything is written,
// with the reason for that file.
TEST_F(ToolTest, EncodeSettingsAreCheckedAgainstTheFile) {
  WriteWav(File("empty.wav"), {{}}, 8000, 16);
  WriteWav(File("no-rate.wav"), {SpeechLike(800, 8000, 5)}, 0, 16);
  struct Case {
    const char* arguments;
    const char* error;
  };
  // The smallest block depends on channels and bits: 19 bytes for mono at 2 bits, 21 at 3 bits,
  // and twice as much for stereo, 38 and 42. The option parser accepts 19 and up, so these sizes
  // get through it and fail only once the file is known. That is why the status is 1 and not the 2
  // of a usage error. 37 and 41 lie just below their limits.
  const Case cases[] = {
      {"encode --block-size 19 --bits 3 speech.wav",
       "kzt: speech.wav: --block-size 19 is too small for mono at 3 bits: give 21 to 65535\n"},
      {"encode --block-size=37 stereo.wav",
       "kzt: stereo.wav: --block-size 37 is too small for stereo at 2 bits: give 38 to 65535\n"},
      {"encode --block-size 41 --bits 3 stereo.wav",
       "kzt: stereo.wav: --block-size 41 is too small for stereo at 3 bits: give 42 to 65535\n"},
      {"encode empty.wav", "kzt: empty.wav: no samples to encode\n"},
      {"encode no-rate.wav", "kzt: no-rate.wav: no channels or a sampling rate of 0 Hz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = Kzt(c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
  }
  // The smallest sizes named work.
  for (const char* arguments : {"encode --block-size 19 speech.wav -o a.kzt",
                                "encode --block-size 21 --bits 3 speech.wav -o b.kzt",
                                "encode --block-size 42 --bits 3 stereo.wav -o c.kzt"}) {
    EXPECT_EQ(Kzt(arguments).status, 0) << arguments;
  }
  // Only the three accepted runs left an output. The refused ones added neither a stream nor a
  // temporary file.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.kzt", "b.kzt", "c.kzt", "empty.wav",
                                               "no-rate.wav", "speech.wav", "stereo.wav"}));
}

TEST_F(ToolTest, StandardOutputTakesTheStream) {
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  const Outcome piped = Kzt("encode speech.wav -o - | cat > piped.kzt");
  // This is the status of cat, the last command of the pipe. That the encoder did its part is
  // shown by the comparison of the bytes below.
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(ReadFileBytes(File("piped.kzt")), ReadFileBytes(File("speech.kzt")));
  // Appending through the shell keeps what the file held.
  WriteFileBytes(File("log.bin"), {'o', 'l', 'd'});
  // The shell opens log.bin for appending, so the tool must neither truncate its standard output
  // nor replace the file behind it. The result has to be the three old bytes followed by the same
  // stream that a named output gets.
  const Outcome appended = Kzt("encode speech.wav -o - >> log.bin");
  EXPECT_EQ(appended.status, 0) << appended.err;
  std::vector<uint8_t> expected = {'o', 'l', 'd'};
  const std::vector<uint8_t> stream = ReadFileBytes(File("speech.kzt"));
  expected.insert(expected.end(), stream.begin(), stream.end());
  EXPECT_EQ(ReadFileBytes(File("log.bin")), expected);
}

TEST_F(ToolTest, BadUsageExitsWithTwoAndOneReason) {
  struct Case {
    const char* arguments;
    const char* reason;  // the first line on stderr, after "kzt: "
  };
  // Errors name the long option even when the short one was typed, as in "-j 0" and "-qj". In a
  // group of short flags only the offending letter is named: "-qx" gives '-x'. Long options may be
  // shortened while they stay unique; "--b" fits both --bits and --block-size.
  const Case cases[] = {
      {"", "no command given"},
      {"transcode speech.wav", "unknown command 'transcode'"},
      {"-q encode speech.wav", "a command must come before '-q'"},
      {"encode", "no input file given"},
      {"encode --bits 5 speech.wav", "option --bits needs 2, 3 or 4, not '5'"},
      {"encode --bits=5 speech.wav", "option --bits needs 2, 3 or 4, not '5'"},
      {"encode --block-size 18 speech.wav",
       "option --block-size needs a byte count from 19 to 65535, not '18'"},
      {"encode --trials 256 speech.wav", "option --trials needs a count from 0 to 255, not '256'"},
      {"encode --effort 6 speech.wav", "option --effort needs a level from 0 to 5, not '6'"},
      {"encode -j 0 speech.wav", "option --threads needs a count from 1 to 256, not '0'"},
      {"encode --bits", "option --bits needs a value"},
      {"decode -qj", "option --threads needs a value"},
      {"encode --force=yes speech.wav", "option --force takes no value"},
      {"decode --mid-side speech.kzt",
       "option '--mid-side' belongs to kzt encode, not to kzt decode"},
      {"encode -F speech.wav", "option '-F' belongs to kzt decode, not to kzt encode"},
      {"info -o x speech.wav",
       "option '-o' belongs to kzt encode, decode and record, not to kzt info"},
      {"encode -o x.kzt speech.wav stereo.wav",
       "-o names one output file; give a single input with it"},
      {"encode --frobnicate speech.wav", "unknown option '--frobnicate'"},
      {"encode -qx speech.wav", "unknown option '-x'"},
      {"encode --b 3 speech.wav", "ambiguous option '--b'"},
      {"info", "no input file given"},
      {"record", "no output file given"},
      {"record a.wav b.wav", "one output file only"},
      {"record --seconds 0 a.wav",
       "option --seconds needs a whole number from 1 to 268435, not '0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = Kzt(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // Takes the first word. Without a space find() returns npos and substr() keeps the whole
    // string, so "encode" stays "encode" and the empty line stays empty.
    const std::string command =
        std::string(c.arguments).substr(0, std::string(c.arguments).find(' '));
    // The hint names a command's own help only if the tool knows that command. For "transcode",
    // for "-q" and for no word at all it falls back to "kzt --help". The lookup is the tool's own
    // function, so the test needs no second list of commands.
    const std::string hint = CommandNamed(command) ? "kzt " + command + " --help" : "kzt --help";
    EXPECT_EQ(outcome.err,
              "kzt: " + std::string(c.reason) + "\nTry '" + hint + "' for more information.\n");
  }
  // Several of the lines name an output, such as x.kzt or a.wav. None may exist, so usage errors
  // have to be found before any file is created.
  EXPECT_EQ(Names(), (std::vector<std::string>{"speech.wav", "stereo.wav"}));
}

TEST_F(ToolTest, EveryCommandHasHelpAndVersion) {
  for (const std::string command : {"encode", "decode", "info", "record"}) {
    // The last form puts --help after an input file. Help must win over the conversion, which the
    // file listing at the end of the test confirms.
    for (const std::string& line : {command + " --help", command + " -h", "help " + command,
                                    command + " speech.wav --help"}) {
      SCOPED_TRACE(line);
      const Outcome help = Kzt(line);
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.err, "");
      // rfind() with position 0 can match only at the start of the text, so this is a prefix test:
      // 0 means that the text begins so, npos that it does not.
      EXPECT_EQ(help.out.rfind("Usage: kzt " + command + " ", 0), 0u) << help.out;
      EXPECT_NE(help.out.find("--version"), std::string::npos);
    }
    const Outcome version = Kzt(command + " -V");
    EXPECT_EQ(version.status, 0);
    // The expected text is built from the library's header, so this follows a new version by
    // itself and fails if the tool reports a different one.
    EXPECT_EQ(version.out, "kzt (TamselWAVKZT) " KZT_VERSION_STRING "\n");
  }
  for (const char* line : {"--help", "-h", "help"}) {
    const Outcome help = Kzt(line);
    EXPECT_EQ(help.status, 0) << line;
    EXPECT_EQ(help.out.rfind("Usage: kzt encode", 0), 0u) << help.out;
  }
  for (const char* line : {"--version", "-V"}) {
    const Outcome version = Kzt(line);
    EXPECT_EQ(version.status, 0) << line;
    EXPECT_EQ(version.out, "kzt (TamselWAVKZT) " KZT_VERSION_STRING "\n");
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"speech.wav", "stereo.wav"}));
}

TEST_F(ToolTest, QuietPrintsNothingButErrors) {
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  std::vector<uint8_t> cut = ReadFileBytes(File("speech.kzt"));
  cut.resize(31 + 256 + 100);
  WriteFileBytes(File("cut.kzt"), cut);
  // With -F the samples that could be decoded are kept and the run succeeds, leaving a warning as
  // the only sign of the damage.
  const Outcome warned = Kzt("decode -F cut.kzt -o kept.wav");
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err.rfind("kzt: cut.kzt: warning: stream ends early", 0), 0u) << warned.err;
  // Here -f is needed because the run before left kept.wav; without it the refusal to overwrite
  // would be reported instead.
  const Outcome quiet = Kzt("decode -qfF cut.kzt -o kept.wav");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // Without -F the same cut stream is an error, and -q silences warnings but not errors.
  const Outcome failed = Kzt("decode -q cut.kzt -o other.wav");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.rfind("kzt: cut.kzt: stream ends early", 0), 0u) << failed.err;
}

// On a terminal each conversion gets its line with the sizes and the ratio
// of WAV to KZT, whichever the direction (script(1) provides the terminal).
TEST_F(ToolTest, TerminalLinesGiveTheRatioOfWavToKzt) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) missing";
  // The quotes close around $KZT so that the outer shell inserts the path; the shell started by
  // script would not know the variable. The path must therefore be free of spaces at this point.
  // What the tool writes to its terminal comes back on script's standard output, whether it was
  // sent to stdout or stderr, so only that is returned.
  const auto on_terminal = [this](const std::string& arguments) {
    return Run("script -qec '\"'$KZT'\" " + arguments + "' /dev/null").out;
  };
  // The standard encoder: quick enough that no progress line comes first.
  const std::string encoded = on_terminal("encode --effort 0 speech.wav");
  const std::string decoded = on_terminal("decode speech.kzt -o back.wav");
  const auto wav = std::to_string(std::filesystem::file_size(File("speech.wav")));
  const auto kzt = std::to_string(std::filesystem::file_size(File("speech.kzt")));
  // Only the start of the line is compared, which leaves the digits of the ratio and the
  // terminal's line ending open. The next check finds the ":1)" that closes a ratio with the WAV
  // side first.
  EXPECT_EQ(
      encoded.rfind("[1/1] speech.wav -> speech.kzt ... ok, " + wav + " -> " + kzt + " bytes (", 0),
      0u)
      << encoded;
  EXPECT_NE(encoded.find(":1)"), std::string::npos) << encoded;
  // Sizes follow the direction of the conversion, but the ratio does not: here it starts with "1:"
  // for the WAV side. The size of speech.wav is expected for back.wav too, as both hold the same
  // number of 16-bit samples.
  EXPECT_EQ(
      decoded.rfind("[1/1] speech.kzt -> back.wav ... ok, " + kzt + " -> " + wav + " bytes (1:", 0),
      0u)
      << decoded;
  EXPECT_EQ(on_terminal("decode -qf speech.kzt -o back.wav"), "");
}

// The man page describes every option the help lists.
TEST_F(ToolTest, ManPageKeepsInStepWithTheOptions) {
  const std::vector<uint8_t> bytes = ReadFileBytes(KZT_MAN_PAGE_PATH);
  const std::string page(bytes.begin(), bytes.end());
  ASSERT_FALSE(page.empty());
  for (const char* command : {"encode", "decode", "info", "record"}) {
    const Outcome help = Kzt(std::string(command) + " --help");
    ASSERT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      // Option lines: "  -o, --output FILE   ..." or "  --bits 2|3|4   ...".
      if (line.rfind("  -", 0) != 0) continue;
      // Its item in the page: ".It Fl o , Fl -output" or ".It Fl -bits".
      std::istringstream words(line);
      // Rebuilds the mdoc item from the help line. For "  -o, --output FILE" the word "-o," loses
      // its comma and adds " Fl o ,", then "--output" adds " Fl -output", and FILE ends the loop.
      // One dash is dropped from each word because the Fl macro prints one itself.
      std::string item = ".It";
      for (std::string word; words >> word && word[0] == '-';) {
        const bool more = word.back() == ',';
        if (more) word.pop_back();
        item += " Fl " + word.substr(1) + (more ? " ," : "");
      }
      // The item must be followed by a line end or by an argument, so an option does not pass
      // merely because a longer name in the page begins with it.
      EXPECT_TRUE(page.find(item + "\n") != std::string::npos ||
                  page.find(item + " Ar ") != std::string::npos)
          << item;
    }
  }
}

TEST_F(ToolTest, ShortFlagsCombineAndOptionsMixWithFiles) {
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  const Outcome forced = Kzt("encode -qf speech.wav");
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The last letter of a group may take a value: in "-qfo" the o claims the next word, named.kzt.
  // In "-j2" the value is attached to the letter. All of these come after the input file.
  const Outcome named = Kzt("encode speech.wav -qfo named.kzt --bits=3 -j2");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadFileBytes(File("named.kzt"))[23], 3);  // bits per sample
  // After "--" every word is a file, even one that looks like an option.
  std::filesystem::copy_file(File("speech.wav"), File("-q.wav"));
  const Outcome dashed = Kzt("encode -- -q.wav");
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_TRUE(std::filesystem::exists(File("-q.kzt")));
}

TEST_F(ToolTest, FailuresNameTheFileAndLeaveNoPartialOutput) {
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  std::vector<uint8_t> cut = ReadFileBytes(File("speech.kzt"));
  cut.resize(31 + 256 + 100);  // ends inside the second block
  WriteFileBytes(File("cut.kzt"), cut);
  WriteFileBytes(File("noise.wav"), {'R', 'I', 'F', 'F', 1, 2, 3});

  // Without -F the shortened stream is refused and the message mentions the option that would keep
  // the samples. The listing at the end shows that no cut.wav was left behind.
  const Outcome decode = Kzt("decode cut.kzt");
  EXPECT_EQ(decode.status, 1);
  EXPECT_EQ(decode.err,
            "kzt: cut.kzt: stream ends early: 956 of 20000 announced samples per channel decoded "
            "(-F keeps them)\n");
  // One failure among several inputs sets the status to 1 without stopping the run: stereo.wav
  // comes last and is still encoded.
  const Outcome several = Kzt("encode missing.wav noise.wav stereo.wav");
  EXPECT_EQ(several.status, 1);
  EXPECT_NE(several.err.find("kzt: missing.wav: No such file or directory\n"), std::string::npos);
  EXPECT_NE(several.err.find("kzt: noise.wav: not an audio file"), std::string::npos);
  // The good file among them is still converted.
  EXPECT_EQ(Names(), (std::vector<std::string>{"cut.kzt", "noise.wav", "speech.kzt", "speech.wav",
                                               "stereo.kzt", "stereo.wav"}));
}

TEST_F(ToolTest, ExtendedFormatChunkIsRead) {
  // The speech file with an 18-byte format chunk (a zero extension size),
  // as many tools write it: an ordinary file, read without a warning.
  std::vector<uint8_t> bytes = ReadFileBytes(File("speech.wav"));
  // Byte 16 is the low byte of the format chunk's size. The chunk's 16 bytes of content start at
  // 20 and end at 36, so the two zero bytes for the extension size go in at 36, just before the
  // next chunk.
  bytes[16] = 18;
  bytes.insert(bytes.begin() + 36, {0, 0});
  WriteFileBytes(File("extended.wav"), bytes);
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  const Outcome encoded = Kzt("encode extended.wav");
  EXPECT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.err, "");
  // Equal streams show that the samples were found at their shifted position and that the extra
  // field changed nothing in the result.
  EXPECT_EQ(ReadFileBytes(File("extended.kzt")), ReadFileBytes(File("speech.kzt")));
}

TEST_F(ToolTest, FullDiskFailsCleanly) {
  ASSERT_EQ(Kzt("encode speech.wav").status, 0);
  const std::vector<std::string> before = Names();
  // A file-size limit of a few KiB: the 40 KB WAV output fails part way.
  const Outcome limited = Run("ulimit -f 8 && \"$KZT\" decode speech.kzt -o big.wav");
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "kzt: big.wav: File too large\n");
  // The listing must be what it was before the run: the part of big.wav already written has to be
  // removed again.
  EXPECT_EQ(Names(), before);
  // Every write to /dev/full fails with "no space", which tests the error path for devices in both
  // directions. An output small enough to sit in a buffer must still be flushed and checked before
  // the tool reports success.
  for (const char* arguments :
       {"encode speech.wav -o /dev/full", "decode speech.kzt -o /dev/full"}) {
    const Outcome full = Kzt(arguments);
    EXPECT_EQ(full.status, 1) << arguments;
    EXPECT_EQ(full.err, "kzt: /dev/full: No space left on device\n");
  }
}

}  // namespace
}  // namespace kzt_test
