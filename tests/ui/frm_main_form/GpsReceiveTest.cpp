// GPS reception through a pseudo-terminal into Com1, and the clock setting.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AfterTheVersion.h"
#include "FormFixture.h"
#include "GgaSentences.h"
#include "Sentences.h"
#include "frm_main_widgets.h"

namespace ui_test {
namespace {

using test_support::At;
using test_support::SameTime;
using test_support::Sentence;
using test_support::WithChecksum;

// A leap year the rule believes, and the year after it.
const WORD kYear = LeapYearAfterTheVersion();
const WORD kNextYear = static_cast<WORD>(kYear + 1);
const std::string& kTail = test_support::kGgaTail;

QStringList MemoLines(const QPlainTextEdit* memo) {
  QStringList lines;
  if (memo->document()->isEmpty()) {
    return lines;
  }
  for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
    lines << block.text();
  }
  return lines;
}

QString Logged(int number, const std::string& sentence) {
  return QStringLiteral("%1 ").arg(number, 3, 10, QLatin1Char('0')) +
         QString::fromStdString(sentence);
}

// The fake clock, noting whether the log's repainting was held each time the
// window read the time.
class ProbeClock final : public platform::Clock {
 public:
  explicit ProbeClock(platform::FakeClock& inner) : inner_(inner) {}
  SYSTEMTIME GetSystemTime() override {
    if (form_main != nullptr) {
      memoHeld.push_back(!form_main->Memo1->updatesEnabled());
    }
    return inner_.GetSystemTime();
  }
  BOOL SetSystemTime(const SYSTEMTIME& time) override { return inner_.SetSystemTime(time); }
  std::vector<bool> memoHeld;

 private:
  platform::FakeClock& inner_;
};

class ThrowingClock final : public platform::Clock {
 public:
  SYSTEMTIME GetSystemTime() override { return At(kYear, 5, 10, 3, 0, 0, 0); }
  BOOL SetSystemTime(const SYSTEMTIME& /*time*/) override {
    throw std::runtime_error("clock refused");
  }
};

// A clock whose settings wait, on the thread the window gives them, until
// the test lets them through: a password dialog that takes its time.
class DialogClock final : public platform::Clock {
 public:
  explicit DialogClock(platform::FakeClock& inner) : inner_(inner) {}
  SYSTEMTIME GetSystemTime() override { return inner_.GetSystemTime(); }
  BOOL SetSystemTime(const SYSTEMTIME& time) override { return inner_.SetSystemTime(time); }
  std::function<BOOL()> SlowSettingRelative(std::int64_t offsetUs) override {
    return [gate = gate_, &inner = inner_, offsetUs] {
      std::unique_lock<std::mutex> lock(gate->mutex);
      gate->asked = true;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open; });
      return inner.SetSystemTimeRelative(offsetUs);
    };
  }
  bool Asked() const {
    const std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->asked;
  }
  void Answer() {
    const std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = true;
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool open = false;
  };
  platform::FakeClock& inner_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Com1 receiving from a pty that stands in for the receiver.
class ReceiveTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    Register({{15, "Prolific USB-to-Serial Comm Port"}});
  }

  Tform_main& Receiving() {
    Tform_main& window = ShownForm();
    window.btn_gps->click();
    EXPECT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(reports.empty());
    return window;
  }

  void Send(const std::string& bytes) { ASSERT_TRUE(ports->Pty(15).WriteMaster(bytes)); }

  // Five valid sentences, 01:00:00 to 01:00:04 UTC, in one write: the
  // fifth's setting falls due as the line goes quiet after them.
  void SendFiveAtOnce() {
    std::string five;
    for (int i = 0; i < 5; ++i) {
      five += Sentence("01000" + std::to_string(i) + ".00") + "\r\n";
    }
    Send(five);
  }

  // A "$GNGGA" sentence with no time: logged and counted as seen, nothing
  // else. Once it is logged, everything sent before it has been handled.
  void Sync() {
    const int seen = form->reception.recive_co;
    Send(Sentence("") + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return form->reception.recive_co == seen + 1; }));
  }
};

TEST_F(ReceiveTest, WorkedExampleTheSeventhSentenceAndThirdValid) {
  ProbeClock probe(clock);
  clockSeam = &probe;
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetLocalNow(At(kYear, 5, 10, 12, 15, 21, 300));
  reception.recive_co = 6;
  reception.time_set_count = 2;
  const std::string line =
      "$GNGGA,031522.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,*7F";

  Send(line + "\r\n");  // in one piece
  ASSERT_TRUE(WaitFor([&] { return reception.time_set_count == 3; }));
  EXPECT_TRUE(WaitFor([&] { return window.Com1->GetReceiveLength() == 0; }));
  EXPECT_EQ(MemoLines(window.Memo1), QStringList({Logged(7, line)}));
  EXPECT_EQ(reception.recive_co, 7);
  EXPECT_EQ(reception.gps_ji, 12);
  EXPECT_EQ(reception.gps_fun, 15);
  EXPECT_EQ(reception.gps_byou, 22);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("12:15:22"));
  EXPECT_EQ(window.Panel_pc->text(), QStringLiteral("12:15:21"));
  EXPECT_TRUE(reception.gps_data.empty());  // the LF after the CR was dropped
  EXPECT_TRUE(clock.Sets().empty());
  // The time was read at each receive event, and then (for the sentence's
  // date and for the PC's panel) while the log was held from repainting; the
  // hold ended with the sentence.
  ASSERT_GE(probe.memoHeld.size(), 2u);
  EXPECT_EQ(std::count(probe.memoHeld.begin(), probe.memoHeld.end(), true), 2);
  EXPECT_TRUE(probe.memoHeld.back() && probe.memoHeld[probe.memoHeld.size() - 2]);
  EXPECT_TRUE(window.Memo1->updatesEnabled());
  EXPECT_TRUE(reports.empty());
}

struct TimeFieldCase {
  std::string field;
  bool valid;
  const char* utc;  // Panel_utc afterwards
};

void PrintTo(const TimeFieldCase& c, std::ostream* out) { *out << "\"" << c.field << "\""; }

class TimeFieldTest : public ReceiveTest, public ::testing::WithParamInterface<TimeFieldCase> {};

TEST_P(TimeFieldTest, PlusNineHoursOrNotValid) {
  const TimeFieldCase& c = GetParam();
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetLocalNow(At(kYear, 5, 10, 7, 8, 9, 0));
  const std::string line = Sentence(c.field);
  Send(line + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 1; }));
  EXPECT_EQ(MemoLines(window.Memo1), QStringList({Logged(1, line)}));
  EXPECT_EQ(reception.time_set_count, c.valid ? 1 : 0);
  EXPECT_EQ(window.Panel_utc->text(), QString::fromLatin1(c.utc));
  EXPECT_EQ(window.Panel_pc->text(), QStringLiteral("07:08:09"));  // valid or not
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TimeFieldTest,
    ::testing::Values(
        TimeFieldCase{"151522.00", true, "00:15:22"}, TimeFieldCase{"140000.00", true, "23:00:00"},
        TimeFieldCase{"235959.00", true, "08:59:59"},
        TimeFieldCase{"031522", true, "12:15:22"},  // exactly six
        TimeFieldCase{"031522.5", true, "12:15:22"},
        // A leap second is the second before it,
        // and 60 is no second at any other minute.
        TimeFieldCase{"235960.00", true, "08:59:59"}, TimeFieldCase{"205560.00", false, "--:--:--"},
        TimeFieldCase{"03152", false, "--:--:--"}, TimeFieldCase{"", false, "--:--:--"},
        // Not a time of day: nothing to set a clock to.
        TimeFieldCase{"AB1522.00", false, "--:--:--"},
        TimeFieldCase{"03xy22.00", false, "--:--:--"},
        TimeFieldCase{"849999.00", false, "--:--:--"},
        TimeFieldCase{"240000.00", false, "--:--:--"},
        TimeFieldCase{"036000.00", false, "--:--:--"},
        TimeFieldCase{"031561.00", false, "--:--:--"}, TimeFieldCase{"031522.", false, "--:--:--"},
        TimeFieldCase{"0315220", false, "--:--:--"},
        TimeFieldCase{" 31522.00", false, "--:--:--"}));

TEST_F(ReceiveTest, OtherLinesAreDroppedWithoutATrace) {
  Tform_main& window = Receiving();
  Send(Sentence("031522.00", "$GPGGA") + "\r\n");
  Send(Sentence("031522.00", "$GNRMC") + "\r\n");
  Send(Sentence("031522.00", "$gngga") + "\r\n");
  Send("x" + Sentence("031522.00") + "\r\n");
  Send("$GNGG\r\n");
  Send("\r");  // an empty line
  Send("\r\n");
  Sync();
  EXPECT_EQ(MemoLines(window.Memo1), QStringList({Logged(1, Sentence(""))}));
  EXPECT_EQ(window.reception.time_set_count, 0);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("--:--:--"));
}

TEST_F(ReceiveTest, LineFeedsAloneNeverEndALine) {
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  std::string stream;
  std::string kept;
  for (int i = 0; i < 4; ++i) {
    stream += Sentence("031522.00") + "\n";
    kept += Sentence("031522.00");
  }
  ASSERT_GT(kept.size(), 255u);
  Send(stream);
  ASSERT_TRUE(WaitFor(
      [&] { return reception.gps_data.size() == 255 && window.Com1->GetReceiveLength() == 0; }));
  EXPECT_EQ(reception.gps_data, kept.substr(0, 255));
  EXPECT_TRUE(MemoLines(window.Memo1).isEmpty());
  EXPECT_EQ(reception.recive_co, 0);
}

TEST_F(ReceiveTest, ALineCutTo255BytesIsLoggedButNeverCounts) {
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  // A good sentence whose checksum went with the cut, and one made to look
  // whole again at the cut.
  const std::string line = "$GNGGA,031522.00," + std::string(300, 'A');
  const std::string body = "$GNGGA,031522.00" + kTail;
  const std::string looksWhole = WithChecksum(body + std::string(255 - 3 - body.size(), ','));
  ASSERT_EQ(looksWhole.size(), 255u);
  ASSERT_TRUE(SentenceCounts(looksWhole, false));
  Send(line + "\r\n" + looksWhole + "X\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 2; }));
  EXPECT_EQ(MemoLines(window.Memo1),
            QStringList({Logged(1, line.substr(0, 255)), Logged(2, looksWhole)}));
  EXPECT_EQ(reception.time_set_count, 0);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("--:--:--"));
  EXPECT_TRUE(reception.gps_data.empty());
  EXPECT_FALSE(reception.gps_data_cut);

  // The limit itself is no cut.
  Send(looksWhole + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 3; }));
  EXPECT_EQ(reception.time_set_count, 1);
}

TEST_F(ReceiveTest, OnlySentencesWithAFixCount) {
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  const std::string noFix = "$GNGGA,031522.00,,,,,0,00,99.99,,,,,,";
  const std::string noQuality = "$GNGGA,031522.00,3541.12345,N,13945.67890,E,,08,1.10,40.2,M,,,,";
  Send(noFix + "\r\n" + noQuality + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 2; }));
  EXPECT_EQ(reception.time_set_count, 0);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("--:--:--"));
  EXPECT_NE(window.Panel_pc->text(), QStringLiteral("--:--:--"));
}

class ClockSettingTest : public ReceiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClockSettingTest, FifthValidSentenceSetsTheClockOnce) {
  const bool succeeds = GetParam();
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetLocalNow(At(kYear, 5, 10, 10, 0, 0, 250));
  clock.SetResult(succeeds ? TRUE : FALSE);
  std::vector<std::pair<qint64, bool>> told;
  QObject::connect(&window, &Tform_main::clockSettingDone,
                   [&told](qint64 offsetMs, bool set) { told.emplace_back(offsetMs, set); });
  // Seven valid sentences and one without a time, all in one write.
  std::string burst;
  for (int i = 0; i < 7; ++i) {
    burst += Sentence("01000" + std::to_string(i) + ".00") + "\r\n";
    if (i == 2) {
      burst += Sentence("") + "\r\n";
    }
  }
  Send(burst);
  ASSERT_TRUE(WaitFor([&] { return reception.time_set_count == 7; }));

  const auto sets = clock.LocalSets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(SameTime(sets[0], At(kYear, 5, 10, 10, 0, 4, 500)));
  EXPECT_EQ(reception.set_error, succeeds ? TRUE : FALSE);
  EXPECT_EQ(window.Panel_start->text(), succeeds ? QStringLiteral("成功") : QStringLiteral("失敗"));
  EXPECT_EQ(PixelOf(window.Panel_start, 10, 10), succeeds ? QColor(0, 160, 0) : QColor(255, 0, 0));
  // The PC was 4.25 s behind the fifth sentence's instant: told once, and
  // kept in the status panel's tooltip.
  EXPECT_EQ(told, (std::vector<std::pair<qint64, bool>>{{4250, succeeds}}));
  EXPECT_EQ(window.Panel_start->toolTip(),
            succeeds ? QStringLiteral("時計のずれ +4.250 秒（PC が遅れていました）")
                     : QStringLiteral("時計のずれ +4.250 秒（PC は遅れたままです）"));
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("10:00:06"));
  // Eight sentences seen, the log keeps the last four.
  EXPECT_EQ(reception.recive_co, 8);
  const QStringList lines = MemoLines(window.Memo1);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines.front(), Logged(5, Sentence("010003.00")));
  EXPECT_EQ(lines.back(), Logged(8, Sentence("010006.00")));
  EXPECT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(window.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Results, ClockSettingTest, ::testing::Bool());

TEST_F(ReceiveTest, EighthValidSentenceClosesPortAndWindow) {
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  reception.time_set_count = 7;
  reception.recive_co = 20;
  clock.SetLocalNow(At(kYear, 5, 10, 1, 2, 3, 0));
  // What follows the eighth in the same write is never read.
  Send(Sentence("160000.00") + "\r\n" + Sentence("160001.00") + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return !window.isVisible(); }));
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(reception.time_set_count, 8);
  EXPECT_EQ(reception.recive_co, 21);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("01:00:00"));
  EXPECT_EQ(window.Panel_pc->text(), QStringLiteral("01:02:03"));
  EXPECT_EQ(MemoLines(window.Memo1).size(), 1);
  EXPECT_TRUE(clock.Sets().empty());
}

// A receiver that sends nothing costs no ticks: reception's tick rests once
// the line has been silent for two seconds, and the next bytes wake it.
TEST_F(ReceiveTest, TheTickRestsOnASilentLineAndWakesWithTheNextBytes) {
  Tform_main& window = Receiving();
  EXPECT_TRUE(window.ReceptionTicking());
  ASSERT_TRUE(WaitFor([&] { return !window.ReceptionTicking(); }, std::chrono::seconds(5)));
  Sync();
  EXPECT_TRUE(window.ReceptionTicking());
  EXPECT_TRUE(reports.empty());
}

// While the clock's answer waits for a person, the window reads on and
// shows each sentence; the run's end at the eighth waits for the answer,
// which then shows as any other.
TEST_F(ReceiveTest, TheWindowReadsOnWhileTheClockAnswersLater) {
  DialogClock dialog(clock);
  clockSeam = &dialog;
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetLocalNow(At(kYear, 5, 10, 10, 0, 0, 250));
  std::vector<std::pair<qint64, bool>> told;
  QObject::connect(&window, &Tform_main::clockSettingDone,
                   [&told](qint64 offsetMs, bool set) { told.emplace_back(offsetMs, set); });
  SendFiveAtOnce();
  ASSERT_TRUE(WaitFor([&] { return dialog.Asked(); }));
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("待機"));
  EXPECT_TRUE(told.empty());
  // The sixth to the eighth, a burst each, while the dialog is up.
  for (int i = 5; i < 8; ++i) {
    Send(Sentence("01000" + std::to_string(i) + ".00") + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return reception.time_set_count == i + 1; }));
    EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("10:00:0%1").arg(i));
  }
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  ASSERT_FALSE(WaitFor([&] { return !window.isVisible(); }, std::chrono::milliseconds(300)))
      << "the run ended before the clock answered";
  dialog.Answer();
  ASSERT_TRUE(WaitFor([&] { return !window.isVisible(); }));
  EXPECT_EQ(told, (std::vector<std::pair<qint64, bool>>{{4250, true}}));
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("成功"));
  ASSERT_EQ(clock.Sets().size(), 1u);
  EXPECT_TRUE(reports.empty());
}

// A close while the dialog is up ends the window; the answer that comes
// after it has nowhere to go and is dropped.
TEST_F(ReceiveTest, AnAnswerAfterTheWindowIsGoneIsDropped) {
  DialogClock dialog(clock);
  clockSeam = &dialog;
  Tform_main& window = Receiving();
  clock.SetLocalNow(At(kYear, 5, 10, 10, 0, 0, 250));
  SendFiveAtOnce();
  ASSERT_TRUE(WaitFor([&] { return dialog.Asked(); }));
  window.close();
  EXPECT_FALSE(window.isVisible());
  form.reset();
  dialog.Answer();
  EXPECT_TRUE(WaitFor([&] { return clock.Sets().size() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(reports.empty());
}

TEST_F(ReceiveTest, NumbersGrowPastThreeDigitsAndTheLogKeepsFourLines) {
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  reception.recive_co = 997;
  Send(Sentence("") + "\r\n" + Sentence("") + "\r\n" + Sentence("") + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 1000; }));
  EXPECT_EQ(MemoLines(window.Memo1).back(),
            QStringLiteral("1000 ") + QString::fromStdString(Sentence("")));
  for (int round = 0; round < 3; ++round) {
    Send(Sentence("") + "\r\n" + Sentence("") + "\r\n");
    const int expected = 1002 + 2 * round;
    ASSERT_TRUE(WaitFor([&] { return reception.recive_co == expected; }));
    EXPECT_LE(MemoLines(window.Memo1).size(), 4);
  }
  const QStringList lines = MemoLines(window.Memo1);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines.front().startsWith(QStringLiteral("1003 ")));
  EXPECT_TRUE(lines.back().startsWith(QStringLiteral("1006 ")));
}

TEST_F(ReceiveTest, ACorruptedSentenceIsLoggedButNotCounted) {
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetLocalNow(At(kYear, 5, 10, 9, 9, 9, 0));
  std::string corrupted = Sentence("031522.00");
  corrupted[10] = '9';  // 031922.00 now, under the old checksum
  Send(corrupted + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 1; }));
  EXPECT_EQ(MemoLines(window.Memo1), QStringList({Logged(1, corrupted)}));
  EXPECT_EQ(window.Panel_pc->text(), QStringLiteral("09:09:09"));
  EXPECT_EQ(reception.time_set_count, 0);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("--:--:--"));

  // Without a checksum a sentence is judged by its time field alone; a
  // checksum in lower case is a checksum all the same.
  Send("$GNGGA,041522.00" + kTail + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 2; }));
  EXPECT_EQ(reception.time_set_count, 1);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("13:15:22"));
  std::string lower = Sentence("051522.00");
  for (char& c : lower) {
    c = (c >= 'A' && c <= 'F' && &c > &lower[lower.size() - 3]) ? static_cast<char>(c + 32) : c;
  }
  Send(lower + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return reception.recive_co == 3; }));
  EXPECT_EQ(reception.time_set_count, 2);
  EXPECT_EQ(window.Panel_utc->text(), QStringLiteral("14:15:22"));
}

// --- the clock setting, driven directly -----------------------------------------

using ClockTest = FormTest;

TEST_F(ClockTest, TimeSetWritesThePcsOwnTimeWithoutMilliseconds) {
  for (const BOOL result : {TRUE, FALSE}) {
    SCOPED_TRACE(result);
    Tform_main& window = ShownForm();
    GpsReception& reception = window.reception;
    clock.SetLocalNow(At(kYear, 5, 10, 23, 59, 59, 999));
    clock.SetResult(result);
    reception.gps_ji = 3;
    reception.gps_fun = 4;
    reception.gps_byou = 5;
    reception.set_error = result == TRUE ? FALSE : TRUE;
    const QString tip = window.Panel_start->toolTip();
    window.btn_time_set->click();
    ASSERT_FALSE(clock.Sets().empty());
    EXPECT_TRUE(SameTime(clock.LocalSets().back(), At(kYear, 5, 10, 23, 59, 59, 0)));
    EXPECT_EQ(reception.set_error, result);
    // The status panel, its tooltip included, keeps what it showed.
    EXPECT_EQ(window.Panel_start->text(), QStringLiteral("起動"));
    EXPECT_EQ(window.Panel_start->toolTip(), tip);
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(ReceiveTest, AnyOtherSenderSetsTheLastGpsTime) {
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetNow(At(kYear, 2, 28, 15, 0, 0, 900));
  // Nothing counted yet: nothing to set.
  window.btn_time_setClick(static_cast<TObject*>(window.Com1.get()));
  EXPECT_TRUE(clock.Sets().empty());
  Send(Sentence("150001.00") + "\r\n");
  // Its burst is over once the line is quiet: then its day is known.
  ASSERT_TRUE(WaitFor([&] { return reception.gps_utc.wYear == kYear; }));
  window.btn_time_setClick(static_cast<TObject*>(window.Com1.get()));
  ASSERT_EQ(clock.Sets().size(), 1u);
  EXPECT_TRUE(SameTime(clock.Sets()[0], At(kYear, 2, 28, 15, 0, 1, 500)));
  EXPECT_EQ(reception.set_error, TRUE);
  EXPECT_EQ(reception.clock_offset_ms, 600);
}

struct MidnightCase {
  SYSTEMTIME pc;     // local (Japan)
  const char* gps;   // the fifth sentence's time field (UTC)
  SYSTEMTIME local;  // the local time set
  SYSTEMTIME utc;    // the instant set
};

void PrintTo(const MidnightCase& c, std::ostream* out) {
  *out << c.pc.wYear << "-" << c.pc.wMonth << "-" << c.pc.wDay << " " << c.pc.wHour << ":"
       << c.pc.wMinute << ":" << c.pc.wSecond << " gps " << c.gps;
}

class MidnightTest : public ReceiveTest, public ::testing::WithParamInterface<MidnightCase> {};

TEST_P(MidnightTest, GpsTimeTakesTheNearestDate) {
  const MidnightCase& c = GetParam();
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetLocalNow(c.pc);
  reception.time_set_count = 4;
  Send(Sentence(c.gps) + "\r\n");
  // No date came with it: set once its burst is over.
  ASSERT_TRUE(WaitFor([&] { return !clock.Sets().empty(); }));
  ASSERT_EQ(clock.Sets().size(), 1u);
  EXPECT_TRUE(SameTime(clock.Sets()[0], c.utc));
  EXPECT_TRUE(SameTime(clock.LocalSets()[0], c.local));
  EXPECT_EQ(window.Panel_start->text(), QStringLiteral("成功"));
}

INSTANTIATE_TEST_SUITE_P(
    Days, MidnightTest,
    ::testing::Values(
        // Japan's midnight, just before and after.
        MidnightCase{At(kYear, 2, 28, 23, 59, 59, 0), "150001.00", At(kYear, 2, 29, 0, 0, 1, 500),
                     At(kYear, 2, 28, 15, 0, 1, 500)},
        MidnightCase{At(kNextYear, 1, 1, 0, 0, 0, 400), "145959.00",
                     At(kYear, 12, 31, 23, 59, 59, 500), At(kYear, 12, 31, 14, 59, 59, 500)},
        // UTC's midnight falls at 09:00 in Japan: the date is judged there.
        MidnightCase{At(kYear, 5, 10, 8, 59, 59, 900), "000001.00", At(kYear, 5, 10, 9, 0, 1, 500),
                     At(kYear, 5, 10, 0, 0, 1, 500)},
        MidnightCase{At(kYear, 5, 10, 9, 0, 0, 100), "235959.00", At(kYear, 5, 10, 8, 59, 59, 500),
                     At(kYear, 5, 9, 23, 59, 59, 500)},
        MidnightCase{At(kYear, 5, 10, 12, 15, 21, 0), "031522.00",
                     At(kYear, 5, 10, 12, 15, 22, 500), At(kYear, 5, 10, 3, 15, 22, 500)}));

// A PC whose clock battery died, in 2001: the receiver's date where it gives
// one (RMC with status A), else the setting fails without asking the clock.
class DeadBatteryTest : public ReceiveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeadBatteryTest, TakesTheReceiversDateOrFails) {
  const std::string status = GetParam();
  const bool dated = status == "A";
  Tform_main& window = Receiving();
  GpsReception& reception = window.reception;
  clock.SetNow(At(2001, 3, 4, 5, 6, 7, 0));
  std::vector<qint64> told;
  QObject::connect(&window, &Tform_main::clockSettingDone,
                   [&told](qint64 offsetMs, bool /*set*/) { told.push_back(offsetMs); });
  std::vector<QString> refused;
  QObject::connect(&window, &Tform_main::clockRefused,
                   [&refused](const QString& reason) { refused.push_back(reason); });
  std::string burst;
  for (int i = 0; i < 5; ++i) {
    const std::string time = "01000" + std::to_string(i) + ".00";
    burst +=
        test_support::Rmc(time, DateField(kYear, 6, 1), status) + "\r\n" + Sentence(time) + "\r\n";
  }
  Send(burst);
  ASSERT_TRUE(WaitFor([&] { return window.Panel_start->text() != QStringLiteral("待機"); }));
  EXPECT_EQ(reception.time_set_count, 5);
  EXPECT_EQ(reception.recive_co, 5) << "RMC lines are never logged";
  if (dated) {
    ASSERT_EQ(clock.Sets().size(), 1u);
    EXPECT_TRUE(SameTime(clock.Sets()[0], At(kYear, 6, 1, 1, 0, 4, 500)));
    EXPECT_EQ(window.Panel_start->text(), QStringLiteral("成功"));
    ASSERT_EQ(told.size(), 1u);
    // The receiver's date less the PC's, give or take the run's seconds.
    const std::int64_t years =
        platform::SystemTimeToUnixMs(At(kYear, 6, 1, 1, 0, 4, 500)).value_or(0) -
        platform::SystemTimeToUnixMs(At(2001, 3, 4, 5, 6, 7, 0)).value_or(0);
    EXPECT_NEAR(static_cast<double>(told[0]), static_cast<double>(years), 60'000.0);
    EXPECT_TRUE(refused.empty());
  } else {
    EXPECT_TRUE(clock.Sets().empty());
    EXPECT_EQ(window.Panel_start->text(), QStringLiteral("失敗"));
    EXPECT_TRUE(told.empty()) << "no offset is known without a date";
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].startsWith(QStringLiteral("the PC's date, 2001-03-04 (UTC), is before")))
        << refused[0].toStdString();
    EXPECT_EQ(window.Panel_start->toolTip(),
              QStringLiteral("PC の日付が正しくなく、受信機から日付が得られません"));
  }
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(RmcStatus, DeadBatteryTest, ::testing::Values("A", "V"));

TEST_F(ClockTest, AFailingClockIsDroppedSilently) {
  ThrowingClock throwing;
  clockSeam = &throwing;
  Tform_main& window = ShownForm();
  GpsReception& reception = window.reception;
  reception.set_error = TRUE;
  window.btn_time_set->click();
  window.btn_time_setClick(static_cast<TObject*>(window.Com1.get()));
  EXPECT_EQ(reception.set_error, TRUE);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ClockTest, AnEventWithNothingToReadStillTrimsTheLog) {
  Tform_main& window = ShownForm();
  for (int i = 1; i <= 7; ++i) {
    window.Memo1->appendPlainText(QString::number(i));
  }
  window.Com1Receive(window.Com1.get(), 0);
  EXPECT_EQ(MemoLines(window.Memo1), QStringList({"4", "5", "6", "7"}));
  EXPECT_EQ(window.reception.recive_co, 0);
}

}  // namespace
}  // namespace ui_test
