// SPDX-License-Identifier: MIT
// Writing a file whole or not at all: new and replaced files, abandoned
// writes, links, devices, and the refusals. Each case runs with the unnamed
// temporary file and with the named fallback.
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kzt_test {
namespace {

namespace fs = std::filesystem;

// Runs each test body twice, with the parameter false and then true, and passes that flag into the
// options of every open. A body writes through Write or through a ReplaceFile of its own, then
// judges the outcome from outside: contents with Read, permissions with stat, and the directory
// listing with Names. Each run gets a new fixture and so its own dir_, which keeps files of one
// run out of the listing of another.
class ReplaceFileTest : public ::testing::TestWithParam<bool> {
 protected:
  kzt::ReplaceFileOptions Options() const {
    kzt::ReplaceFileOptions options;
    options.named_temporary_only = GetParam();
    return options;
  }

  // Writes text through a ReplaceFile on path; commits when asked.
  bool Write(const std::string& path, const std::string& text, bool commit = true) const {
    // The local object is destroyed on return, so with commit false the destructor abandons the
    // write, and true then means only that the open worked.
    kzt::ReplaceFile file;
    if (!file.Open(path.c_str(), Options())) return false;
    std::fwrite(text.data(), 1, text.size(), file.stream());
    return !commit || file.Commit();
  }

  std::string Read(const std::string& path) const {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // Names in the directory: a leftover temporary shows here.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order; sorting makes the result comparable with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

TEST_P(ReplaceFileTest, NewFileGetsTheUmaskMode) {
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t old_mask = umask(027);
  const std::string path = dir_.File("new.kzt");
  EXPECT_TRUE(Write(path, "stream"));
  umask(old_mask);
  EXPECT_EQ(Read(path), "stream");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // Umask 027 takes group write and all access for others from 0666, which leaves 0640. The mask
  // 07777 drops the file type bits of st_mode.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"new.kzt"});
}

TEST_P(ReplaceFileTest, ReplacedFileKeepsItsModeAndAbandonedWriteKeepsTheFile) {
  const std::string path = dir_.File("old.kzt");
  WriteFileBytes(path, {'o', 'l', 'd'});
  // A new file under the common umask 022 would get 0644, so finding 0604 after the commit shows
  // that the old file's mode was carried over.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  EXPECT_TRUE(Write(path, "not committed", false));
  EXPECT_EQ(Read(path), "old");
  EXPECT_TRUE(Write(path, "new"));
  EXPECT_EQ(Read(path), "new");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(Names(), std::vector<std::string>{"old.kzt"});
}

TEST_P(ReplaceFileTest, LinkNamesTheFileThatIsReplaced) {
  fs::create_directory(dir_.path() / "real");
  const std::string target = dir_.File("real/target.wav");
  WriteFileBytes(target, {'o', 'l', 'd'});
  const std::string link = dir_.File("link.wav");
  // The link text is relative and resolves against the link's own directory, not the working
  // directory of the test.
  fs::create_symlink("real/target.wav", link);
  kzt::ReplaceFile file;
  ASSERT_TRUE(file.Open(link.c_str(), Options()));
  EXPECT_EQ(file.target(), dir_.File("real/target.wav"));
  std::fputs("new", file.stream());
  ASSERT_TRUE(file.Commit());
  // Renaming a temporary onto the link's path would turn the link into a regular file and leave
  // the target old; this check and the next rule out both.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(target), "new");
  // A dangling link creates the file it names, as opening it would.
  const std::string dangling = dir_.File("dangling.wav");
  fs::create_symlink("real/created.wav", dangling);
  EXPECT_TRUE(Write(dangling, "made"));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(Read(dir_.File("real/created.wav")), "made");
}

TEST_P(ReplaceFileTest, KeepExistingRefusesANameCreatedMeanwhile) {
  const std::string path = dir_.File("raced.kzt");
  kzt::ReplaceFileOptions options = Options();
  options.keep_existing = true;
  kzt::ReplaceFile file;
  ASSERT_TRUE(file.Open(path.c_str(), options));
  std::fputs("late", file.stream());
  // The name is free at Open and taken before Commit, so the refusal has to come from Commit.
  WriteFileBytes(path, {'f', 'i', 'r', 's', 't'});
  errno = 0;
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Read(path), "first");
  EXPECT_EQ(Names(), std::vector<std::string>{"raced.kzt"});
}

TEST_P(ReplaceFileTest, DevicesAreWrittenDirectly) {
  kzt::ReplaceFile null_device;
  ASSERT_TRUE(null_device.Open("/dev/null", Options()));
  EXPECT_TRUE(null_device.is_direct());
  std::fputs("gone", null_device.stream());
  EXPECT_TRUE(null_device.Commit());

  kzt::ReplaceFile full_device;
  ASSERT_TRUE(full_device.Open("/dev/full", Options()));
  // Writes to /dev/full fail with ENOSPC. The text may wait in the stream's buffer until the
  // commit, so the failure is expected from Commit and not from this call.
  std::fputs("no room", full_device.stream());
  errno = 0;
  EXPECT_FALSE(full_device.Commit());
  EXPECT_EQ(errno, ENOSPC);
  // A rename over the path would have left a regular file where the device node was.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_P(ReplaceFileTest, RefusalsSetErrno) {
  fs::create_directory(dir_.path() / "sub");
  struct Case {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"directory", dir_.File("sub"), EISDIR},
      {"trailing slash", dir_.File("sub") + "/", EISDIR},
      {"missing directory", dir_.File("none/out.kzt"), ENOENT},
      {"empty", "", ENOENT},
  };
  for (const auto& c : cases) {
    kzt::ReplaceFile file;
    // Cleared for each case, so that a code left by the case before cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(file.Open(c.path.c_str(), Options())) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_EQ(file.stream(), nullptr) << c.name;
  }
  // The link names itself, so resolving it never reaches a file.
  fs::create_symlink("loop", dir_.File("loop"));
  kzt::ReplaceFile loop;
  EXPECT_FALSE(loop.Open(dir_.File("loop").c_str(), Options()));
  EXPECT_EQ(errno, ELOOP);
}

TEST_P(ReplaceFileTest, ForeignLinkInAStickyDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const fs::path sticky = dir_.path() / "sticky";
  fs::create_directory(sticky);
  // Sticky and writable by everyone, as /tmp usually is. The mode is set explicitly because
  // create_directory does not set the sticky bit.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string precious = dir_.File("precious");
  WriteFileBytes(precious, {'k', 'e', 'e', 'p'});
  const std::string planted = (sticky / "out.wav").string();
  fs::create_symlink(precious, planted);
  // lchown changes the link itself; chown would follow it and give away precious instead.
  ASSERT_EQ(lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  kzt::ReplaceFile file;
  errno = 0;
  EXPECT_FALSE(file.Open(planted.c_str(), Options()));
  // Root passes ordinary permission checks, so EACCES here comes from who owns the link.
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(Read(precious), "keep");
  EXPECT_TRUE(fs::is_symlink(planted));

  // The caller's own link there is followed; so is one owned by the
  // directory's owner.
  ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
  EXPECT_TRUE(Write(planted, "mine"));
  EXPECT_EQ(Read(precious), "mine");
  ASSERT_EQ(chown(sticky.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The link belongs to nobody again, as in the refused case. Only the directory's owner differs
  // now, so that match is what lets the write through.
  ASSERT_EQ(lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_TRUE(Write(planted, "owner's"));
  EXPECT_EQ(Read(precious), "owner's");
}

// The lambda names the runs, so a failure reads as
// Temporaries/ReplaceFileTest.RefusalsSetErrno/Named instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Temporaries, ReplaceFileTest, ::testing::Values(false, true),
                         [](const auto& test_info) { return test_info.param ? "Named" : "Unnamed"; });

}  // namespace
}  // namespace kzt_test
