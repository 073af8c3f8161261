// SPDX-License-Identifier: MIT
// The words library users get for result codes: one distinct text for each
// value, and a fallback for values no call returns.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/wav.h"

namespace {

TEST(ResultText, EveryValueHasItsOwnWords) {
  std::set<std::string> codec_texts;
  for (int value = KZT_RESULT_OK; value <= KZT_RESULT_FAILED; ++value) {
    codec_texts.insert(KZTResultText(static_cast<KZTResult>(value)));
  }
  EXPECT_EQ(codec_texts.size(), 7u);
  EXPECT_EQ(std::string(KZTResultText(KZT_RESULT_DATA_TOO_SHORT)),
            "the data end too early, or the output room is too small");
  EXPECT_EQ(std::string(KZTResultText(static_cast<KZTResult>(7))), "unknown result");

  std::set<std::string> bit_stream_texts;
  for (const BitStreamResult value :
       {BIT_STREAM_OK, BIT_STREAM_IO_ERROR, BIT_STREAM_BAD_ARGUMENT, BIT_STREAM_MISMATCH}) {
    bit_stream_texts.insert(BitStreamResultText(value));
  }
  EXPECT_EQ(bit_stream_texts.size(), 4u);
  EXPECT_EQ(std::string(BitStreamResultText(static_cast<BitStreamResult>(1))), "unknown result");
}

}  // namespace
