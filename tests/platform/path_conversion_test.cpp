// SPDX-License-Identifier: MIT
#include "platform/path_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the conversion of UTF-16 paths to UTF-8 through its result code and through what it
// leaves in the output buffer. A refused path must leave an empty string, so that a caller never
// opens a file under half a name.
struct ConversionCase {
  const char* name;
  std::u16string wide;
  KZTPathResult result;
  std::string narrow;
};

TEST(PathConversion, ConvertsOrRefuses) {
  // U+1F3B5 is the pair D83C DFB5 in UTF-16 and becomes four bytes in UTF-8. Half a pair has no
  // valid encoding and is refused, at the end of the string as well as before another character.
  const ConversionCase cases[] = {
      {"ascii", u"/tmp/a.wav", KZT_PATH_OK, "/tmp/a.wav"},
      {"empty", u"", KZT_PATH_OK, ""},
      {"latin1", u"caf\u00e9.wav", KZT_PATH_OK, "caf\xc3\xa9.wav"},
      {"cjk", u"\u97f3\u58f0.kzt", KZT_PATH_OK, "\xe9\x9f\xb3\xe5\xa3\xb0.kzt"},
      {"pair", u"\U0001F3B5.wav", KZT_PATH_OK, "\xf0\x9f\x8e\xb5.wav"},
      {"lone high at end", std::u16string(u"a") + char16_t{0xD83C}, KZT_PATH_UNPAIRED_SURROGATE, ""},
      {"lone high", std::u16string(u"a") + char16_t{0xD83C} + u"b", KZT_PATH_UNPAIRED_SURROGATE, ""},
      {"lone low", std::u16string(u"a") + char16_t{0xDF75}, KZT_PATH_UNPAIRED_SURROGATE, ""},
  };
  for (const auto& c : cases) {
    char narrow[64];
    // The marker shows whether the buffer was written: the cases that expect an empty string fail
    // if it is still there.
    narrow[0] = 'x';
    EXPECT_EQ(KZTConvertWidePath(c.wide.c_str(), narrow, sizeof narrow), c.result) << c.name;
    EXPECT_EQ(std::string(narrow), c.narrow) << c.name;
  }
}

TEST(PathConversion, NullPathIsRefused) {
  char narrow[8] = "x";
  EXPECT_EQ(KZTConvertWidePath(nullptr, narrow, sizeof narrow), KZT_PATH_NULL);
  EXPECT_EQ(narrow[0], '\0');
}

TEST(PathConversion, LongPathsFitUpToCapacityAndNeverOverrun) {
  // 300 bytes: longer than the 199 a fixed 200-byte buffer would take.
  const std::u16string wide(300, u'p');
  std::string narrow(kKZTNarrowPathCapacity, '\0');
  ASSERT_EQ(KZTConvertWidePath(wide.c_str(), narrow.data(), narrow.size()), KZT_PATH_OK);
  // Going through c_str() cuts the string at the terminator and drops the unused rest of the
  // buffer.
  EXPECT_EQ(std::string(narrow.c_str()), std::string(300, 'p'));

  // Capacity exactly fits the string and its terminator; one less is refused.
  // A guard byte after the buffer shows nothing is written beyond it.
  const std::u16string accented(10, u'\u00e9');  // 20 UTF-8 bytes
  std::string buffer(22, '#');
  EXPECT_EQ(KZTConvertWidePath(accented.c_str(), buffer.data(), 21), KZT_PATH_OK);
  EXPECT_EQ(buffer[21], '#');
  buffer.assign(22, '#');
  EXPECT_EQ(KZTConvertWidePath(accented.c_str(), buffer.data(), 20), KZT_PATH_TOO_LONG);
  EXPECT_EQ(buffer[0], '\0');
  // With a capacity of 20, the bytes at 20 and 21 must be untouched.
  EXPECT_EQ(buffer.substr(20), "##");
}

}  // namespace
