// SPDX-License-Identifier: MIT
// Libraries opened at run time: a function resolved from a loaded library
// is the one the program links, and a missing library or symbol leaves the
// caller's pointer alone with the loader's reason naming what is missing.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kzt_test {
namespace {

TEST(SharedLibraryTest, ResolvesFunctionsOfALoadedLibrary) {
  kzt::SharedLibrary c_library("libc.so.6");
  ASSERT_TRUE(c_library.loaded()) << c_library.error();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(c_library.Resolve("strlen", &length)) << c_library.error();
  EXPECT_EQ(length("four"), 4u);
  EXPECT_TRUE(c_library.error().empty());
}

TEST(SharedLibraryTest, MissingLibraryOrSymbolSaysWhichAndLeavesThePointer) {
  kzt::SharedLibrary missing("libkzt-no-such-library.so.9");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error().find("libkzt-no-such-library.so.9"), std::string::npos)
      << missing.error();
  decltype(&std::strlen) length = &std::strlen;
  EXPECT_FALSE(missing.Resolve("strlen", &length));
  EXPECT_EQ(length, &std::strlen);

  kzt::SharedLibrary c_library("libc.so.6");
  ASSERT_TRUE(c_library.loaded()) << c_library.error();
  EXPECT_FALSE(c_library.Resolve("kzt_no_such_function", &length));
  EXPECT_EQ(length, &std::strlen);
  EXPECT_NE(c_library.error().find("kzt_no_such_function"), std::string::npos)
      << c_library.error();
}

}  // namespace
}  // namespace kzt_test
