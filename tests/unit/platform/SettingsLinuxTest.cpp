// The settings file, moved by TOLVANE_CONFIG into a fresh temporary
// directory of each test's own. The tests run as root, which no permission
// stops: the places where writing fails are ones root cannot write either
// (a directory that is a file, or is not there, a file size limit).

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "platform/Settings.h"

namespace platform {

// For EXPECT_EQ on lists of settings.
bool operator==(const StoredSetting& a, const StoredSetting& b) {
  // Stands in the namespace of StoredSetting because std::vector's comparison and std::find look
  // it up through the argument's type; in the unnamed namespace below they would not find it.
  return a.name == b.name && a.value == b.value;
}
void PrintTo(const StoredSetting& s, std::ostream* out) {
  *out << s.name << "=\"" << s.value << "\"";
}

namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;
using namespace std::string_literals;

// Points kConfigVariable at path_ inside a directory of the test's own, so ReadSettings and
// StoreSetting work there. The settings file itself is not made here: a test that wants one calls
// Write first.
class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-settings-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so it gets the string's own writable
    // data; after that, pattern holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
      // Marks the test as failed without a return, which the fatal assertions need and a
      // constructor does not allow.
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    dir_ = pattern;
    path_ = dir_ + "/tolvane.conf";
    env_.emplace(kConfigVariable, path_);
  }
  ~SettingsFile() override {
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the whole test run.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next call reads it.
  void Write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

  // The file's bytes; none when there is no file.
  std::optional<std::string> Content(const std::string& path) const {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      return std::nullopt;
    }
    std::ostringstream text;
    // For an empty file this sets only the failure state of text, and str() still gives "". An
    // empty file thus stays distinct from a missing one, which gave nullopt above.
    text << file.rdbuf();
    return text.str();
  }
  std::optional<std::string> Content() const { return Content(path_); }

  // What the directory holds, by name, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // The iterator lists links and hidden files too, but not "." and "..", in no fixed order. Any
    // leftover file therefore shows up in a test that compares the list.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Where StoreSetting makes its new file before renaming it.
  std::string TemporaryPath() const { return path_ + "." + std::to_string(::getpid()) + ".tmp"; }

  std::string dir_;
  std::string path_;
  // Optional because the path it sets is known only after mkdtemp has run in the constructor's
  // body.
  std::optional<ScopedEnv> env_;
};

TEST(SettingsPlace, IsEtcTolvaneConfUnlessTolvaneConfigNamesAnother) {
  {
    const ScopedEnv unset(kConfigVariable, std::nullopt);
    EXPECT_EQ(SettingsPlace(), "/etc/tolvane.conf");
  }
  {
    const ScopedEnv empty(kConfigVariable, "");
    EXPECT_EQ(SettingsPlace(), "/etc/tolvane.conf");
  }
  const ScopedEnv moved(kConfigVariable, "/srv/test/t.conf");
  EXPECT_EQ(SettingsPlace(), "/srv/test/t.conf");
}

// One text and what reading it must give. Where an error is expected, settings is empty, even if
// good lines came before the wrong one: a file is read whole or not at all.
struct ReadCase {
  const char* name;
  std::string text;
  std::vector<StoredSetting> settings;
  std::string error;  // after the file's path; empty: none
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test beside the one in SettingsFile.
class SettingsFileReads : public SettingsFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsFileReads, WhatTheFileSaysOrTheLineThatIsWrong) {
  Write(GetParam().text);
  const SettingsRead read = ReadSettings();
  EXPECT_EQ(read.settings, GetParam().settings);
  EXPECT_EQ(read.error, GetParam().error.empty() ? "" : path_ + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsFileReads,
    ::testing::Values(
        ReadCase{"empty", "", {}, ""},
        ReadCase{"comments_and_blank_lines",
                 "# Tolvane's settings\n\n   \n\t# measured 2026-12-20\nReceiverDelay=0.125\n",
                 {{"ReceiverDelay", "0.125"}},
                 ""},
        ReadCase{"blanks_around_name_sign_and_value_but_not_inside",
                 "  ReceiverDelay \t=  0.125 \t\nPort = COM 3\n",
                 {{"ReceiverDelay", "0.125"}, {"Port", "COM 3"}},
                 ""},
        ReadCase{"in_the_files_order_without_a_last_line_feed",
                 "Zeta=1\nAlpha2=2",
                 {{"Zeta", "1"}, {"Alpha2", "2"}},
                 ""},
        ReadCase{"an_empty_value_and_one_with_a_sign",
                 "Empty=\nSum=a=b\n",
                 {{"Empty", ""}, {"Sum", "a=b"}},
                 ""},
        ReadCase{"lines_ended_the_windows_way",
                 "# note\r\nReceiverDelay=0.125\r\n",
                 {{"ReceiverDelay", "0.125"}},
                 ""},
        ReadCase{"a_line_without_a_sign",
                 "A=1\n# fine\nReceiverDelay 0.125\n",
                 {},
                 ", line 3: not Name=value"},
        ReadCase{"no_name",
                 "=0.125\n",
                 {},
                 ", line 1: \"\" is not a name (a letter, then "
                 "letters and digits)"},
        ReadCase{"a_name_that_starts_with_a_digit",
                 "1Delay=0.125\n",
                 {},
                 ", line 1: \"1Delay\" is not a name (a letter, then letters and digits)"},
        ReadCase{"a_name_with_a_blank",
                 "Receiver Delay=0.125\n",
                 {},
                 ", line 1: \"Receiver Delay\" is not a name (a letter, then letters and "
                 "digits)"},
        ReadCase{"a_name_with_an_underscore",
                 "\nReceiver_Delay=0.125\n",
                 {},
                 ", line 2: \"Receiver_Delay\" is not a name (a letter, then letters and "
                 "digits)"},
        ReadCase{"a_name_given_twice",
                 "A=1\nReceiverDelay=0.1\n\nReceiverDelay = 0.1\n",
                 {},
                 ", line 4: ReceiverDelay is given twice (first on line 2)"}),
    [](const ::testing::TestParamInfo<ReadCase>& c) { return std::string(c.param.name); });

TEST_F(SettingsFile, NoFileIsNoSettingsAndNoError) {
  const SettingsRead read = ReadSettings();
  EXPECT_TRUE(read.settings.empty());
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(SettingsPlace(), path_);
}

TEST_F(SettingsFile, WhatIsNotARegularFileCannotBeReadNorStoredInto) {
  ASSERT_TRUE(fs::create_directory(path_));
  const std::string expected = "cannot read " + path_ + ": not a regular file";
  EXPECT_EQ(ReadSettings().error, expected);
  // The store gives the same error as the read, and the directory listing below shows that it
  // leaves no temporary file behind.
  EXPECT_EQ(StoreSetting("ReceiverDelay", "0.125"), expected);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(Names(), std::vector<std::string>{"tolvane.conf"});
}

struct StoreCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  const char* setting;
  const char* value;
  std::string after;
};
void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class SettingsFileStores : public SettingsFile, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(SettingsFileStores, OneSettingKeepingEveryOtherLineInItsPlace) {
  const StoreCase& c = GetParam();
  if (c.before) {
    Write(*c.before);
  }
  // Readable by the user who runs the program, whatever the umask.
  const mode_t umask = ::umask(077);
  // Under this mask a file created with mode 0666 would come out as 0600, yet 0644 is expected
  // below. The result is kept and checked only after the mask is put back, so a failed assertion
  // cannot leave it set for later tests.
  const std::string error = StoreSetting(c.setting, c.value);
  ::umask(umask);
  ASSERT_EQ(error, "");
  EXPECT_EQ(Content(), c.after);
  struct stat info {};
  // lstat looks at the path itself, so a link to a regular file would not pass for one.
  ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Nothing left beside it.
  EXPECT_EQ(Names(), std::vector<std::string>{"tolvane.conf"});
  const SettingsRead read = ReadSettings();
  EXPECT_EQ(read.error, "");
  EXPECT_NE(
      std::find(read.settings.begin(), read.settings.end(), StoredSetting{c.setting, c.value}),
      read.settings.end());
}

// A new setting goes at the end, after a line feed is added to a last line that had none
// ("Zeta=2"). A replaced one keeps its place but not its blanks: "  ReceiverDelay = 0.5  " becomes
// "ReceiverDelay=0.125". Other lines keep their bytes, even the blanks in "Alpha = 1".
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileStores,
    ::testing::Values(
        StoreCase{"into_no_file", std::nullopt, "ReceiverDelay", "0.125", "ReceiverDelay=0.125\n"},
        StoreCase{"into_an_empty_file", "", "ReceiverDelay", "0.125", "ReceiverDelay=0.125\n"},
        StoreCase{"after_comments_and_other_settings",
                  "# Tolvane\n\nAlpha = 1\n  # kept as it is\nZeta=2", "ReceiverDelay", "-0.031",
                  "# Tolvane\n\nAlpha = 1\n  # kept as it is\nZeta=2\nReceiverDelay=-0.031\n"},
        StoreCase{"replacing_a_value_in_its_line",
                  "# Tolvane\nAlpha=1\n  ReceiverDelay = 0.5  \n# after\nZeta=2\n", "ReceiverDelay",
                  "0.125", "# Tolvane\nAlpha=1\nReceiverDelay=0.125\n# after\nZeta=2\n"},
        StoreCase{"an_empty_value", "Alpha=1\n", "Note", "", "Alpha=1\nNote=\n"}),
    [](const ::testing::TestParamInfo<StoreCase>& c) { return std::string(c.param.name); });

TEST_F(SettingsFile, AFileThatIsNotWellFormedIsNotRewritten) {
  const std::string text = "Alpha=1\nthis is no setting\n";
  Write(text);
  // The wrong line has nothing to do with the setting being stored, but it still stops the store,
  // and the text must stay byte for byte.
  EXPECT_EQ(StoreSetting("ReceiverDelay", "0.125"), path_ + ", line 2: not Name=value");
  EXPECT_EQ(Content(), text);
  EXPECT_EQ(Names(), std::vector<std::string>{"tolvane.conf"});
}

TEST_F(SettingsFile, WhatTheFileCouldNotGiveBackIsNotStored) {
  Write("Alpha=1\n");
  struct Refused {
    std::string name;
    std::string value;
    std::string error;  // after "cannot store "
  };
  // Written out, these would read back as something else: "1\nBeta=2" as Note=1 and a second
  // setting Beta=2, " 1" without its blank, and the name "Two=" as Two with the value "=1". The
  // value with a zero byte is built from single characters because a plain literal would end at
  // that byte.
  const std::vector<Refused> cases{
      {"1st", "1", "\"1st\" in " + path_ + ": not a name (a letter, then letters and digits)"},
      {"", "1", "\"\" in " + path_ + ": not a name (a letter, then letters and digits)"},
      {"Two=", "1", "\"Two=\" in " + path_ + ": not a name (a letter, then letters and digits)"},
      {"Note", "1\nBeta=2",
       "Note in " + path_ + ": a value with a line break or blanks at its ends"},
      {"Note", " 1", "Note in " + path_ + ": a value with a line break or blanks at its ends"},
      {"Note", std::string{'1', '\0', '2'},
       "Note in " + path_ + ": a value with a line break or blanks at its ends"},
  };
  for (const Refused& c : cases) {
    EXPECT_EQ(StoreSetting(c.name, c.value), "cannot store " + c.error) << c.name;
  }
  EXPECT_EQ(Content(), "Alpha=1\n"s);
}

TEST_F(SettingsFile, WhereNoFileCanBeWrittenTheErrorSaysWhereAndWhy) {
  std::ofstream(dir_ + "/plain") << "a file, not a directory\n";
  struct Place {
    std::string path;
    std::string why;
  };
  // The first path goes through a file as if it were a directory, the second through a directory
  // that is not there. Reading treats both as no file, while storing reports the system's reason.
  // The missing directory is not created, as the last check shows.
  const std::vector<Place> places{
      {dir_ + "/plain/tolvane.conf", "Not a directory"},
      {dir_ + "/missing/tolvane.conf", "No such file or directory"},
  };
  for (const Place& place : places) {
    const ScopedEnv moved(kConfigVariable, place.path);
    // Nothing there to read: no settings, no error.
    EXPECT_EQ(ReadSettings().error, "") << place.path;
    EXPECT_EQ(StoreSetting("ReceiverDelay", "0.125"),
              "cannot write " + place.path + ": " + place.why);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"plain"});
}

TEST_F(SettingsFile, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryFile) {
  const std::string text = "# Tolvane\nAlpha=1\n";
  Write(text);
  // A file size limit stops root too: the new file cannot grow past it.
  // The signal it sends is ignored, so that the write fails instead.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so the old one can be set again. The new text would take 38
  // bytes (10 and 8 for the old lines, 20 for the new one), well past the 8 allowed.
  rlimit small = old;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the ignored signal hold for the whole process, so the error is checked only
  // after both are put back; otherwise gtest's own output to a file could fail too.
  const std::string error = StoreSetting("ReceiverDelay", "0.125");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, "cannot write " + path_ + ": File too large");
  EXPECT_EQ(Content(), text);
  EXPECT_EQ(Names(), std::vector<std::string>{"tolvane.conf"});
}

TEST_F(SettingsFile, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
  Write("Alpha=1\n");
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "untouched\n";
  const std::string nowhere = dir_ + "/nowhere";
  // Once to a file that is there, once to one that O_CREAT would make.
  for (const std::string& target : {victim, nowhere}) {
    // An exclusive create fails on a link even when its target is missing, hence "File exists" for
    // both targets. Without it, the first pass would change victim and the second would create
    // nowhere.
    ASSERT_EQ(::symlink(target.c_str(), TemporaryPath().c_str()), 0);
    EXPECT_EQ(StoreSetting("ReceiverDelay", "0.125"),
              "cannot write " + path_ + ": " + TemporaryPath() + ": File exists");
    EXPECT_EQ(Content(victim), "untouched\n"s);
    // symlink_status does not follow links, so this would notice even a dangling link made at
    // nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    EXPECT_EQ(Content(), "Alpha=1\n"s);
    // Not ours: it stays where it was put.
    EXPECT_TRUE(fs::is_symlink(TemporaryPath()));
    // Frees the name for the next pass, whose symlink call would otherwise fail.
    ASSERT_EQ(::unlink(TemporaryPath().c_str()), 0);
  }
}

TEST_F(SettingsFile, ALinkAtTheFilesOwnPathIsReplacedNotFollowed) {
  const std::string elsewhere = dir_ + "/elsewhere.conf";
  std::ofstream(elsewhere) << "Alpha=1\n";
  ASSERT_EQ(::symlink(elsewhere.c_str(), path_.c_str()), 0);
  // Read through it...
  EXPECT_EQ(ReadSettings().settings, (std::vector<StoredSetting>{{"Alpha", "1"}}));
  // ...but written at the path asked for, with what it read.
  EXPECT_EQ(StoreSetting("ReceiverDelay", "0.125"), "");
  // Renaming over a link replaces the link itself. The path now holds a regular file with Alpha
  // copied from the target plus the new setting, while the target keeps its old text.
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_EQ(Content(), "Alpha=1\nReceiverDelay=0.125\n"s);
  EXPECT_EQ(Content(elsewhere), "Alpha=1\n"s);
}

}  // namespace
}  // namespace platform
