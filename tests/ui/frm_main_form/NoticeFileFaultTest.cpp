// The blink step's notification file in the odd shapes a path can take on a
// real disk: only whether a file is there counts, the file is never opened,
// and no shape of path may crash the step, hang it or raise anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QString>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "FormFixture.h"

namespace ui_test {
namespace {

namespace fs = std::filesystem;

const std::string kOn("\xA0\x01\x01\xA2", 4);
const std::string kOff("\xA0\x01\x00\xA1", 4);
constexpr int kRelay = 20;

struct NoticeCase {
  const char* name;
  // Makes the path under `dir` and returns it.
  std::string (*make)(const std::string& dir);
  bool counts;  // the relay blinks (OFF, then ON); otherwise OFF every tick
};

void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

std::string File(const std::string& path) {
  std::ofstream(path) << "soon\n";
  return path;
}

const NoticeCase kCases[] = {
    {"unreadable_file",
     [](const std::string& dir) {
       const std::string path = File(dir + "/soon.txt");
       ::chmod(path.c_str(), 0);
       return path;
     },
     true},
    {"link_to_a_file",
     [](const std::string& dir) {
       fs::create_symlink(File(dir + "/real.txt"), dir + "/soon.txt");
       return dir + "/soon.txt";
     },
     true},
    {"unreadable_folder",
     [](const std::string& dir) {
       const std::string path = dir + "/soon.txt";
       ::mkdir(path.c_str(), 0);
       return path;
     },
     false},
    {"link_to_a_folder",
     [](const std::string& dir) {
       fs::create_directory_symlink(dir, dir + "/soon.txt");
       return dir + "/soon.txt";
     },
     false},
    {"dangling_link",
     [](const std::string& dir) {
       fs::create_symlink(dir + "/gone.txt", dir + "/soon.txt");
       return dir + "/soon.txt";
     },
     false},
    {"link_loop",
     [](const std::string& dir) {
       fs::create_symlink(dir + "/b.txt", dir + "/soon.txt");
       fs::create_symlink(dir + "/soon.txt", dir + "/b.txt");
       return dir + "/soon.txt";
     },
     false},
    {"below_a_file", [](const std::string& dir) { return File(dir + "/plain.txt") + "/soon.txt"; },
     false},
    {"name_too_long", [](const std::string& dir) { return dir + "/" + std::string(5000, 'x'); },
     false},
};

class NoticeFileFault : public FormTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeFileFault, OnlyAFileThatIsThereCounts) {
  const NoticeCase& c = GetParam();
  Register({{kRelay, "USB Serial Port (relay)"}});
  char dir[] = "/tmp/tolvane-notice-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = c.make(dir);

  Tform_main& window = ShownForm();
  window.Edit_mamonaku_file->setText(QString::fromStdString(path));
  // The first tick of a blink is OFF, the second ON: two tell them apart,
  // and each costs an open and close of the relay's port.
  window.Timer1Timer(window.Timer1);
  window.Timer1Timer(window.Timer1);
  const std::string expected = kOff + (c.counts ? kOn : kOff);
  EXPECT_EQ(ports->Pty(kRelay).DrainMaster(), expected);
  EXPECT_TRUE(reports.empty());

  // Made searchable again so that everything can go.
  ::chmod((std::string(dir) + "/soon.txt").c_str(), 0700);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Paths, NoticeFileFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NoticeCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace ui_test
