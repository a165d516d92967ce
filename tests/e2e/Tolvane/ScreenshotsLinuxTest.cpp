// Pictures of the window taken offscreen, as the demonstration shows them to
// a newcomer (--screenshots) and as scripts/screenshot saves them
// (tolvane-screenshot): each shows what a user sees on the screen, the
// window inside a frame like a window manager's at the view's outer size,
// the compact view ending with the time panels. The program may run as root:
// it never writes a picture through a link, and refuses a folder where
// others could plant one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "OnScreen.h"
#include "OrdinaryUser.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::LinesWith;
using test_support::OrdinaryUser;
using test_support::Sandbox;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The window's own colour, RGB(255, 223, 223).
constexpr QRgb kWindowColour = 0xffdfdf;

bool WindowColoured(const QImage& image, int x, int y) {
  return (image.pixel(x, y) & 0xffffffU) == kWindowColour;
}

// The picture at `path` is the view of outer size `outer` as a user sees it:
// a frame with a title bar around the window's area, and for the compact
// view nothing below the panels but the window's colour, down to the frame.
void ExpectAsAUserSeesIt(const std::filesystem::path& path, int width, int height, bool compact) {
  SCOPED_TRACE(path.filename().string());
  const QImage image(QString::fromStdString(path.string()));
  ASSERT_FALSE(image.isNull()) << "missing or no picture";
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);

  // The window's area, found from its left margin (which no control covers)
  // down a column just inside the frame.
  constexpr int kColumn = 4;
  int top = 0;
  while (top < height && !WindowColoured(image, kColumn, top)) {
    ++top;
  }
  int bottom = height - 1;
  while (bottom > top && !WindowColoured(image, kColumn, bottom)) {
    --bottom;
  }
  EXPECT_GE(top, 15) << "no title bar";
  EXPECT_LE(top, 40) << "no window";
  EXPECT_GE(bottom, height - 4) << "a frame thicker at the bottom than a window manager's";
  EXPECT_FALSE(WindowColoured(image, 0, height / 2)) << "no frame at the side";
  if (!compact) {
    return;
  }
  const auto panels = ControlRect("Panel_utc");
  ASSERT_TRUE(panels.has_value());
  int foreign = 0;
  for (int y = top + panels->y + panels->height; y <= bottom; ++y) {
    for (int x = kColumn; x < width - kColumn; ++x) {
      foreign += WindowColoured(image, x, y) ? 0 : 1;
    }
  }
  EXPECT_EQ(foreign, 0) << "pixels of another colour below the panels (the relay's row?)";
}

// What a dry run with --screenshots `dir` leaves, run to its own end.
struct DryRun {
  bool set = false;  // the clock was (dry-)set: both pictures' moments came
  int status = -1;
  std::string errors;
  std::string transcript;
};

DryRun RunWithScreenshots(const Sandbox& sandbox, const fs::path& dir) {
  DryRun run;
  ChildProcess gps(TOLVANE_GPS_SIM, {"--rate", "9600", "--count", "30"}, sandbox, "gps-sim");
  if (!gps.ReadLine(Clock::now() + 30s).has_value()) {
    run.transcript = "gps-sim did not register a port\n" + gps.Transcript();
    return run;
  }
  ChildProcess program(TOLVANE_PROGRAM, {"--dry-run", "--screenshots", dir.string()}, sandbox,
                       "Tolvane");
  run.set = program.ReadUntil("Panel_start 成功", Clock::now() + 60s).has_value();
  run.status = program.Wait(Clock::now() + 60s);
  run.errors = program.Errors();
  run.transcript = program.Transcript();
  gps.Terminate();
  return run;
}

std::string Contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of `mode` (exactly, whatever the umask) and `owner`.
bool MakeFolder(const fs::path& dir, mode_t mode, uid_t owner) {
  return ::mkdir(dir.c_str(), 0700) == 0 && ::chown(dir.c_str(), owner, owner) == 0 &&
         ::chmod(dir.c_str(), mode) == 0;
}

// A file that stands for one of root's (/etc/shadow, say), and links to it
// under `names` in `dir`, planted by another user.
class PlantedLinks {
 public:
  PlantedLinks(const Sandbox& sandbox, const fs::path& dir, const std::vector<const char*>& names)
      : target_(fs::path(sandbox.base()) / "shadow") {
    std::ofstream(target_) << kContents;
    ok_ = ::chmod(target_.c_str(), 0640) == 0;
    for (const char* name : names) {
      const fs::path link = dir / name;
      ok_ = ok_ && ::symlink(target_.c_str(), link.c_str()) == 0 &&
            ::lchown(link.c_str(), OrdinaryUser::kId, OrdinaryUser::kId) == 0;
    }
  }

  bool ok() const { return ok_; }
  bool TargetUntouched() const { return Contents(target_) == kContents; }

 private:
  static constexpr const char* kContents = "root:*:20440:0:99999:7:::\n";
  fs::path target_;
  bool ok_ = false;
};

TEST(Screenshots, TakenWhenReceptionStartsAndWhenTheClockIsSet) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  // Not there yet: the program makes it, closed to others even where the
  // umask leaves new folders open to the group (002, as on many desktops).
  const fs::path dir = fs::path(sandbox.base()) / "pictures" / "run";
  const mode_t before = ::umask(002);
  const DryRun run = RunWithScreenshots(sandbox, dir);
  ::umask(before);
  ASSERT_TRUE(run.set) << run.transcript;
  EXPECT_EQ(run.status, 0) << run.transcript;

  for (const char* name : {"waiting.png", "success.png"}) {
    ExpectAsAUserSeesIt(dir / name, 453, 299, true);
  }
  EXPECT_FALSE(fs::exists(dir / "failure.png"));
  EXPECT_LE(fs::last_write_time(dir / "waiting.png"), fs::last_write_time(dir / "success.png"));
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755U);
}

// The red team's finding: links under the pictures' names had a dry run
// overwrite a file of root's with a picture.
TEST(Screenshots, ReplaceLinksPlantedUnderTheirNamesInsteadOfWritingThroughThem) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const fs::path dir = fs::path(sandbox.base()) / "pictures";
  ASSERT_TRUE(MakeFolder(dir, 0755, ::geteuid()));
  const PlantedLinks links(sandbox, dir, {"waiting.png", "success.png", "failure.png"});
  ASSERT_TRUE(links.ok());

  const DryRun run = RunWithScreenshots(sandbox, dir);
  ASSERT_TRUE(run.set) << run.transcript;
  EXPECT_EQ(run.status, 0) << run.transcript;

  EXPECT_TRUE(links.TargetUntouched());
  for (const char* name : {"waiting.png", "success.png"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
    ExpectAsAUserSeesIt(dir / name, 453, 299, true);
  }
  // Not taken, so left as it was; and no temporary file stays behind.
  EXPECT_TRUE(fs::is_symlink(dir / "failure.png"));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"failure.png", "success.png", "waiting.png"}));
  EXPECT_EQ(run.errors.find("cannot save"), std::string::npos) << run.errors;
}

// A shared folder as /tmp is: anyone may plant a link in it before the
// picture is there, sticky bit or not. The run goes on, without pictures.
TEST(Screenshots, NoneInAFolderThatOthersMayWrite) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const fs::path dir = fs::path(sandbox.base()) / "shared";
  ASSERT_TRUE(MakeFolder(dir, 01777, ::geteuid()));
  const PlantedLinks links(sandbox, dir, {"waiting.png", "success.png"});
  ASSERT_TRUE(links.ok());

  const DryRun run = RunWithScreenshots(sandbox, dir);
  ASSERT_TRUE(run.set) << run.transcript;
  EXPECT_EQ(run.status, 0) << run.transcript;

  EXPECT_EQ(LinesWith(run.errors, "Tolvane: "),
            std::vector<std::string>{"Tolvane: refusing to save pictures in " + dir.string() +
                                     ": group or others may write in it (chmod go-w " +
                                     dir.string() + ")"});
  EXPECT_TRUE(links.TargetUntouched());
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"success.png", "waiting.png"}));
  EXPECT_TRUE(fs::is_symlink(dir / "waiting.png"));
}

TEST(Screenshots, OfBothViewsAsScriptsScreenshotSavesThem) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::filesystem::path dir = std::filesystem::path(sandbox.base()) / "screenshots";
  ChildProcess screenshot(TOLVANE_SCREENSHOT, {dir.string()}, sandbox, "tolvane-screenshot");
  EXPECT_EQ(screenshot.Wait(Clock::now() + 60s), 0) << screenshot.Transcript();
  ExpectAsAUserSeesIt(dir / "compact.png", 453, 299, true);
  ExpectAsAUserSeesIt(dir / "expanded.png", 653, 687, false);
  ExpectAsAUserSeesIt(dir / "example.png", 653, 687, false);
}

// The folders scripts/screenshot's program takes and refuses, each with a
// link planted under a picture's name.
struct FolderCase {
  const char* name;
  mode_t mode;
  bool someoneElses;
  bool throughALink;    // the folder named by a link to it
  const char* refusal;  // none: accepted
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class ScreenshotFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ScreenshotFolder, TakesOnlyAFolderOfOurOwnClosedToOthers) {
  const FolderCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const fs::path folder = fs::path(sandbox.base()) / "pictures";
  ASSERT_TRUE(MakeFolder(folder, c.mode, c.someoneElses ? OrdinaryUser::kId : ::geteuid()));
  const PlantedLinks links(sandbox, folder, {"compact.png"});
  ASSERT_TRUE(links.ok());
  fs::path named = folder;
  if (c.throughALink) {
    named = fs::path(sandbox.base()) / "link";
    ASSERT_EQ(::symlink(folder.c_str(), named.c_str()), 0);
  }

  ChildProcess screenshot(TOLVANE_SCREENSHOT, {named.string()}, sandbox, "tolvane-screenshot");
  const int status = screenshot.Wait(Clock::now() + 60s);
  EXPECT_TRUE(links.TargetUntouched());
  if (c.refusal == nullptr) {
    EXPECT_EQ(status, 0) << screenshot.Transcript();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "compact.png")));
    ExpectAsAUserSeesIt(folder / "compact.png", 453, 299, true);
    EXPECT_EQ(Names(folder),
              (std::vector<std::string>{"compact.png", "example.png", "expanded.png"}));
    return;
  }
  EXPECT_EQ(status, 1) << screenshot.Transcript();
  const std::vector<std::string> said = screenshot.ErrorLinesWith("tolvane-screenshot: ");
  ASSERT_EQ(said.size(), 1U) << screenshot.Transcript();
  EXPECT_EQ(said[0].rfind("tolvane-screenshot: refusing to save pictures in " + named.string() +
                              ": " + c.refusal,
                          0),
            0U)
      << said[0];
  EXPECT_EQ(Names(folder), std::vector<std::string>{"compact.png"});
}

constexpr const char* kOpen = "group or others may write in it";

INSTANTIATE_TEST_SUITE_P(
    Folders, ScreenshotFolder,
    ::testing::Values(FolderCase{"Ours", 0755, false, false, nullptr},
                      FolderCase{"OursClosedToAll", 0700, false, false, nullptr},
                      FolderCase{"OpenToAll", 0777, false, false, kOpen},
                      FolderCase{"SharedAsTmp", 01777, false, false, kOpen},
                      FolderCase{"OpenToTheGroup", 0775, false, false, kOpen},
                      FolderCase{"OpenToOthersOnly", 0757, false, false, kOpen},
                      FolderCase{"SomeoneElses", 0755, true, false, "it belongs to someone else"},
                      FolderCase{"ThroughALink", 0755, false, true,
                                 "it is a symbolic link (name the folder it leads to)"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
