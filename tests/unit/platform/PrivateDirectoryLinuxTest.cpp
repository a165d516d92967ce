// The rule both ends of the ports directory follow, on directories that
// each case lays out below a fresh temporary one (itself below /tmp, a
// root-owned sticky directory, as in real use).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/PrivateDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class PrivateDirectory : public ::testing::Test {
 protected:
  PrivateDirectory() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-private-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    base_ = pattern;
  }
  ~PrivateDirectory() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  void MakeDir(const std::string& name, mode_t mode) {
    fs::create_directories(base_ + "/" + name);
    ASSERT_EQ(::chmod((base_ + "/" + name).c_str(), mode), 0);
  }

  // Opens and closes; the error, empty when it opened.
  std::string Open(const std::string& path, int ownLevels, bool create) {
    std::string error;
    const UniqueFd fd = OpenPrivateDirectory(path, ownLevels, create, error);
    if (fd.get() >= 0) {
      struct stat opened {};
      struct stat named {};
      EXPECT_EQ(::fstat(fd.get(), &opened), 0);
      // The handle is the directory the path names.
      EXPECT_EQ(::stat(path.c_str(), &named), 0) << path;
      EXPECT_EQ(opened.st_ino, named.st_ino) << path;
      EXPECT_EQ(error, "");
      return {};
    }
    EXPECT_NE(error, "") << path;
    return error;
  }

  unsigned Mode(const std::string& name) const {
    struct stat info {};
    return ::lstat((base_ + "/" + name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  std::string base_;
};

TEST_F(PrivateDirectory, OwnDirectoriesMustBeOursAndClosedToOthers) {
  std::ofstream(base_ + "/file") << "x";
  MakeDir("real", 0700);
  ASSERT_EQ(::symlink((base_ + "/real").c_str(), (base_ + "/link").c_str()), 0);
  MakeDir("shared", 0770);
  MakeDir("open/inner", 0700);
  ASSERT_EQ(::chmod((base_ + "/open").c_str(), 0777), 0);

  struct Case {
    std::string path;
    int ownLevels;
    bool create;
    const char* problem;  // a part of the error; nullptr when it opens
  };
  const std::vector<Case> cases = {
      {base_ + "/real", 1, false, nullptr},
      {base_ + "/new/deeper", 1, true, nullptr},
      {base_ + "/missing", 1, false, "No such file"},
      {base_ + "/file", 1, true, "/file is not a directory"},
      {base_ + "/link", 1, true, "/link is a symbolic link"},
      {base_ + "/shared", 1, true, "/shared is writable by group or others (chmod 700"},
      {base_ + "/file/below", 1, true, "/file is not a directory"},
      // Above the own directory: a 0777 directory can swap it.
      {base_ + "/open/inner", 1, false, "/open is writable by group or others and not sticky"},
      // The same directory counted as one of our own is held to the own rule.
      {base_ + "/open/inner", 2, false, "/open is writable by group or others (chmod 700"},
      {base_ + "/real/./x", 1, true, nullptr},
      {base_ + "/real/..", 1, false, "without . or .."},
      {base_ + "/real", 0, false, "no directory of its own"},
      {"", 1, true, "no directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " (" + std::to_string(c.ownLevels) + ")");
    const std::string error = Open(c.path, c.ownLevels, c.create);
    if (c.problem == nullptr) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
  }
  // Made where missing, exactly 0700 whatever the umask.
  EXPECT_EQ(Mode("new"), 0700u);
  EXPECT_EQ(Mode("new/deeper"), 0700u);
  EXPECT_EQ(Mode("real/x"), 0700u);
  EXPECT_EQ(Mode("shared"), 0770u) << "someone else's choice is not ours to change";
}

TEST_F(PrivateDirectory, EveryDirectoryAboveCountsUpToTheRoot) {
  MakeDir("a/b/own", 0700);
  const mode_t rwxr_xr_x = 0755;
  struct Case {
    const char* what;
    const char* dir;
    mode_t mode;
    bool opens;
  };
  const Case cases[] = {
      {"all private", "a/b", 0700, true},
      {"readable by all", "a/b", rwxr_xr_x, true},
      {"group-writable", "a/b", 0770, false},
      {"world-writable", "a/b", 0777, false},
      {"world-writable and sticky, as /tmp", "a/b", 01777, true},
      {"grandparent world-writable", "a", 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* dir : {"a", "a/b"}) {
      ASSERT_EQ(::chmod((base_ + "/" + dir).c_str(), 0700), 0);
    }
    ASSERT_EQ(::chmod((base_ + "/" + c.dir).c_str(), c.mode), 0);
    const std::string error = Open(base_ + "/a/b/own", 1, false);
    EXPECT_EQ(error.empty(), c.opens) << error;
    if (!c.opens) {
      EXPECT_EQ(error.rfind(base_ + "/" + c.dir + " is writable", 0), 0u) << error;
    }
  }
}

TEST_F(PrivateDirectory, ADirectoryAboveOfSomeoneElseIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "handing a directory to another user needs root";
  }
  MakeDir("theirs/own", 0700);
  ASSERT_EQ(::chmod((base_ + "/theirs").c_str(), 0755), 0);
  ASSERT_EQ(::chown((base_ + "/theirs").c_str(), 65534, 65534), 0) << std::strerror(errno);
  EXPECT_EQ(Open(base_ + "/theirs/own", 1, true), base_ + "/theirs belongs to someone else");
  // Nor may it be made there: a directory made in theirs would be theirs to swap.
  EXPECT_NE(Open(base_ + "/theirs/new", 1, true), "");
  EXPECT_FALSE(fs::exists(base_ + "/theirs/new"));
  ASSERT_EQ(::chown((base_ + "/theirs").c_str(), 0, 0), 0);
}

// A link above the own directories leads on: the walk checks where it goes,
// as it does the rest, never only the link's own directory. Relative paths
// start at the working directory, which is checked too.
TEST_F(PrivateDirectory, LinksAboveAreFollowedAndWhereTheyLeadIsChecked) {
  MakeDir("a/b/own", 0700);
  ASSERT_EQ(::symlink((base_ + "/a/b").c_str(), (base_ + "/absolute").c_str()), 0);
  ASSERT_EQ(::symlink("a/./b", (base_ + "/relative").c_str()), 0);
  ASSERT_EQ(::symlink("../a/b", (base_ + "/a/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (base_ + "/loop").c_str()), 0);
  for (const char* path : {"absolute/own", "relative/own", "a/up/own"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(::chmod((base_ + "/a").c_str(), 0700), 0);
    EXPECT_EQ(Open(base_ + "/" + path, 1, false), "");
    ASSERT_EQ(::chmod((base_ + "/a").c_str(), 0777), 0);
    EXPECT_NE(Open(base_ + "/" + path, 1, false).find(base_ + "/a is writable"), std::string::npos);
  }
  ASSERT_EQ(::chmod((base_ + "/a").c_str(), 0700), 0);
  EXPECT_NE(Open(base_ + "/loop/own", 1, false).find("too many symbolic links"), std::string::npos);

  const std::string cwd = fs::current_path().string();
  fs::current_path(base_ + "/a");
  EXPECT_EQ(Open("b/own", 1, false), "");
  ASSERT_EQ(::chmod((base_ + "/a").c_str(), 0777), 0);
  EXPECT_NE(Open("b/own", 1, false), "");
  ASSERT_EQ(::chmod((base_ + "/a").c_str(), 0700), 0);
  fs::current_path(cwd);
}

// What fs.protected_symlinks keeps the kernel's own lookups from: in a
// sticky directory that others may write to, a link that neither we nor the
// directory's owner put there could lead anywhere its maker likes.
TEST_F(PrivateDirectory, ALinkOfSomeoneElsesInASharedStickyDirectoryIsRefused) {
  MakeDir("target/own", 0700);
  MakeDir("folder", 0700);
  const std::string link = base_ + "/folder/link";
  ASSERT_EQ(::symlink((base_ + "/target").c_str(), link.c_str()), 0);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    mode_t mode;  // of the folder holding the link
    uid_t owner;  // of the link
    bool opens;
  };
  const Case cases[] = {
      {"ours, in a shared sticky folder", 01777, ::geteuid(), true},
      {"someone else's, in a shared sticky folder", 01777, 65534, false},
      {"someone else's, in a sticky folder others may not write", 01775, 65534, true},
      {"someone else's, in a folder only we may write", 0755, 65534, true},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && !root) {
      continue;  // handing a link to another user needs root
    }
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod((base_ + "/folder").c_str(), c.mode), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    const std::string error = Open(link + "/own", 1, false);
    if (c.opens) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, link + " is a link that belongs to someone else, in a sticky folder");
    }
  }
}

}  // namespace
}  // namespace platform
