// Any byte stream through the window's receive handler, Com1Receive, as the
// port component raises it: an event for every byte, or for every line
// (900 bytes at most), that arrives, the bytes read back with ReceiveChar
// from a scripted serial seam. The window is the real one, offscreen, with a
// fake clock and no message boxes; it is made once and every input is one
// run of the program from its start.
//
// What must hold after every event, whatever arrives:
// - the line being assembled never exceeds 255 bytes;
// - the counters only rise, by one sentence at most per line end, and agree
//   with a plain reading of the stream (lines ended by CR, LF dropped, NUL
//   dropped, cut at 255 bytes; "$GNGGA" lines counted, and as valid those
//   not cut, tagged "$GNGGA" and no more, with a time of day hhmmss[.d...]
//   (seconds 60 at 23:59 alone), a fix quality 1 to 6, and a checksum that
//   holds wherever there is a "*");
// - the GPS time is that of the last valid sentence, in Japan's zone;
// - the clock is set once, to the fifth valid sentence's UTC time with
//   500 ms (a leap second taken as the second before), and never again,
//   once no other date for its second can come (at the latest with the
//   sixth);
// - the eighth valid sentence closes the port; the log keeps four lines;
// - nothing reaches the standard exception report.
// The clock's answer (bit 0 of the input's length set: refused) and the
// events (bit 1 set: one per line) come from the input's length, so that
// every case is reached without a header byte that would spoil NMEA seeds.
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AfterTheVersion.h"
#include "FakeSerialApi.h"
#include "ForwardingSerialApi.h"
#include "FuzzCheck.h"
#include "frm_main_form.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace {

class RunClock final : public platform::Clock {
 public:
  SYSTEMTIME GetSystemTime() override { return AfterTheVersion(3, 15, 21, 300); }
  BOOL SetSystemTime(const SYSTEMTIME& time) override {
    sets.push_back(time);
    return result;
  }
  std::vector<SYSTEMTIME> sets;
  BOOL result = TRUE;
};

// The scripted seam, except that a thread waiting on an event sleeps on a
// signal of its own: the fake wakes every waiter on every call, and with
// each byte a call or three, the sleeping receive thread would be woken a
// thousand times per input for nothing.
class QuietSerialApi final : public platform::test::ForwardingSerialApi {
 public:
  explicit QuietSerialApi(platform::FakeSerialApi& inner) : ForwardingSerialApi(inner) {}

  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    if (milliseconds == 0) {
      return inner_.WaitForSingleObject(handle, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const DWORD result = inner_.WaitForSingleObject(handle, 0);
      if (result != WAIT_TIMEOUT) {
        return result;
      }
      std::unique_lock lock(mutex_);
      if (milliseconds != INFINITE &&
          std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds)) {
        return WAIT_TIMEOUT;
      }
      // Events the fake signals on its own (a completed operation) are seen
      // at the next look.
      const std::uint64_t seen = signals_;
      changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return signals_ != seen; });
    }
  }
  BOOL SetEvent(HANDLE event) override {
    const BOOL result = inner_.SetEvent(event);
    Signal();
    return result;
  }
  BOOL CloseHandle(HANDLE handle) override {
    const BOOL result = inner_.CloseHandle(handle);
    Signal();
    return result;
  }

 private:
  void Signal() {
    {
      std::lock_guard lock(mutex_);
      ++signals_;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t signals_ = 0;  // under mutex_; bumped by whichever thread signals
};

// Nothing is ever sent to the main thread here: the receive thread's wait
// is refused, so it sleeps until the port closes.
class QuietLoop final : public platform::MainLoop {
 protected:
  void Wake() override {}
};

// The stream as the behaviour reads it, written out without the window.
class ReferenceReader {
 public:
  void Take(std::uint8_t byte) {
    if (byte == '\n' || byte == 0) {
      return;
    }
    if (byte == '\r') {
      if (line_.rfind("$GNGGA", 0) == 0) {
        ++sentences;
        if (!cut_ && Field(0) == "$GNGGA" && ChecksumHolds() && HasFix()) {
          const std::string time = Field(1);
          if (IsTimeOfDay(time)) {
            ++valid;
            // UTC, a leap second taken as the second before it; Japan is
            // nine hours on, with no summer time.
            const int utc =
                (Number(time, 0) * 60 + Number(time, 2)) * 60 + std::min(Number(time, 4), 59);
            const int local = (utc + 9 * 3600) % 86400;
            hour = local / 3600;
            minute = local / 60 % 60;
            second = local % 60;
            if (valid == 5) {
              const int rolled = utc % 86400;
              fifth = {rolled / 3600, rolled / 60 % 60, rolled % 60};
            }
          }
        }
      }
      line_.clear();
      cut_ = false;
      return;
    }
    if (line_.size() < 255) {
      line_.push_back(static_cast<char>(byte));
    } else {
      cut_ = true;
    }
  }

  int sentences = 0;
  int valid = 0;
  int hour = 0;  // of the last valid sentence, as the window shows it
  int minute = 0;
  int second = 0;
  struct Time {
    int hour, minute, second;
  } fifth{};  // the fifth valid sentence's UTC time of day, which is set

 private:
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  static int Number(const std::string& text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
  }

  static bool IsTimeOfDay(const std::string& time) {
    if (time.size() < 6 || time.size() == 7) {
      return false;
    }
    for (std::size_t i = 0; i < time.size(); ++i) {
      if (i == 6 ? time[i] != '.' : !Digit(time[i])) {
        return false;
      }
    }
    const int h = Number(time, 0);
    const int m = Number(time, 2);
    const int s = Number(time, 4);
    return h < 24 && m < 60 && (s < 60 || (s == 60 && h == 23 && m == 59));
  }

  // Field `index` (0: the tag) of the line up to its "*".
  std::string Field(std::size_t index) const {
    const std::string body = line_.substr(0, line_.find('*'));
    std::size_t start = 0;
    for (std::size_t k = 0; k < index; ++k) {
      start = body.find(',', start);
      if (start == std::string::npos) {
        return {};
      }
      ++start;
    }
    const std::size_t end = body.find(',', start);
    return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  // A fix that satellites gave, one digit: not none (0), manual input (7)
  // or a simulation (8).
  bool HasFix() const {
    const std::string quality = Field(6);
    return quality.size() == 1 && quality[0] >= '1' && quality[0] <= '6';
  }

  static int Hex(char c) {
    const std::string digits = "0123456789ABCDEF";
    const std::size_t upper = digits.find(c);
    if (upper != std::string::npos) {
      return static_cast<int>(upper);
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  }

  // From the first "*" on: two hex digits, the end of the line, and the sum
  // of what lies between "$" and "*". No "*", nothing to hold against.
  bool ChecksumHolds() const {
    const std::size_t star = line_.find('*');
    if (star == std::string::npos) {
      return true;
    }
    if (line_.size() != star + 3 || Hex(line_[star + 1]) < 0 || Hex(line_[star + 2]) < 0) {
      return false;
    }
    int sum = 0;
    for (std::size_t i = 1; i < star; ++i) {
      sum ^= static_cast<unsigned char>(line_[i]);
    }
    return sum == Hex(line_[star + 1]) * 16 + Hex(line_[star + 2]);
  }

  bool cut_ = false;
  std::string line_;
};

// Less than a second's worth at 9600 bit/s, which would be old.
constexpr std::size_t kMostInAnEvent = 900;

struct Harness {
  platform::FakeSerialApi api;
  QuietSerialApi quietApi{api};
  QuietLoop loop;
  RunClock clock;
  std::int64_t steadyUs = 0;
  std::vector<QString> reports;
  std::unique_ptr<Tform_main> form;
};

Harness* harness = nullptr;

}  // namespace

// Fontconfig keeps what it reads about the system's fonts where the leak
// checker cannot see it; the first text the log lays out pulls it in.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "print_suppressions=0";
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  setenv("TZ", "Asia/Tokyo", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  static int qtArgc = 1;
  static char name[] = "fuzz_com1_receive";
  static char* qtArgv[] = {name, nullptr};
  static QApplication app(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);

  harness = new Harness;
  harness->api.SetRealSleepLimit(0);
  // The receive thread cannot start its line-event wait and sleeps until
  // close; the fuzzer raises the events itself, on the main thread.
  harness->api.AddFailure(platform::FakeSerialApi::FailRule(
      platform::FakeSerialApi::Op::WaitCommEvent, ERROR_GEN_FAILURE));

  FormSeams seams;
  seams.serialApi = &harness->quietApi;
  seams.mainLoop = &harness->loop;
  seams.clock = &harness->clock;
  seams.screenSize = [] { return QSize(1920, 1080); };
  seams.readPortMap = [] { return platform::SerialPortList{}; };
  seams.showException = [](QWidget* /*parent*/, const QString& message) {
    harness->reports.push_back(message);
  };
  seams.sleep = [](std::uint32_t /*milliseconds*/) {};
  // A millisecond between events, and no event of a second's worth of
  // bytes (below): the program always there, no line quiet, nothing old,
  // so that what counts depends on the input alone.
  seams.steadyUs = [] { return harness->steadyUs += 1000; };
  harness->form = std::make_unique<Tform_main>(std::move(seams));
  harness->form->Timer_start->stop();
  harness->form->Timer_hanyou->stop();
  harness->form->Com1->SetPortNo(15);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tform_main& form = *harness->form;
  TCommX& com1 = *form.Com1;

  // A run from the start: reception as at program start, an empty log, a
  // clock that was never set, the GPS port open. (The timers are held, so
  // the unit's own counters never move here.)
  GpsReception& reception = form.reception;
  reception.Reset();
  reception.PortOpened({harness->steadyUs, harness->clock.NowUs()});
  form.Memo1->clear();
  harness->clock.sets.clear();
  harness->clock.result = size % 2 == 0 ? TRUE : FALSE;
  harness->reports.clear();
  harness->api.ClearCalls();
  if (com1.Handle() == INVALID_HANDLE_VALUE) {
    com1.PortOpen();
  }
  FUZZ_CHECK(com1.Handle() != INVALID_HANDLE_VALUE, "the GPS port opens on the fake");

  // How the bytes come: one event per byte, as a slow line mostly brings
  // them, or, when bit 1 of the input's length is set, one event per line,
  // each ending after a LF, so that the handler reads several bytes in one
  // event and may close the port in the middle of them.
  const bool bursts = (size & 2U) != 0;
  ReferenceReader reference;
  std::size_t i = 0;
  // A closed port raises no more events; the rest of the stream is lost.
  while (i < size && com1.Handle() != INVALID_HANDLE_VALUE) {
    std::size_t end = i + 1;
    while (bursts && end < size && data[end - 1] != '\n' && end - i < kMostInAnEvent) {
      ++end;
    }
    const std::int32_t seenBefore = reception.recive_co;
    const std::int32_t validBefore = reception.time_set_count;
    const std::size_t setsBefore = harness->clock.sets.size();

    harness->api.Feed(std::vector<BYTE>(data + i, data + end));
    std::int32_t lineEnds = 0;
    for (std::size_t k = i; k < end && reference.valid < 8; ++k) {
      lineEnds += data[k] == '\r' ? 1 : 0;
      reference.Take(data[k]);
    }
    const std::int32_t waiting = com1.GetReceiveLength();
    FUZZ_CHECK(waiting == static_cast<std::int32_t>(end - i), "the event's bytes are waiting");
    form.HandleException([&] { form.Com1Receive(form.Com1.get(), waiting); });
    i = end;

    FUZZ_CHECK(harness->reports.empty(), "nothing reaches the exception report");
    FUZZ_CHECK(reception.gps_data.size() <= 255, "gps_data holds at most 255 bytes");
    FUZZ_CHECK(reception.gps_data.find('\r') == std::string::npos &&
                   reception.gps_data.find('\n') == std::string::npos &&
                   reception.gps_data.find('\0') == std::string::npos,
               "CR, LF and NUL never enter the line");
    FUZZ_CHECK(reception.recive_co >= seenBefore && reception.recive_co <= seenBefore + lineEnds,
               "recive_co rises by one sentence per line end at most");
    FUZZ_CHECK(reception.time_set_count >= validBefore &&
                   reception.time_set_count <= validBefore + lineEnds,
               "time_set_count rises by one sentence per line end at most");
    FUZZ_CHECK(reception.time_set_count <= reception.recive_co, "valid sentences are sentences");
    FUZZ_CHECK(reception.recive_co == reference.sentences,
               "every $GNGGA line is counted, no other");
    FUZZ_CHECK(reception.time_set_count == reference.valid,
               "valid sentences as a plain reading finds");
    FUZZ_CHECK(reception.time_set_count <= 8, "the run ends on the eighth valid sentence");
    FUZZ_CHECK(reception.gps_ji == reference.hour && reception.gps_fun == reference.minute &&
                   reception.gps_byou == reference.second,
               "the time of the last valid sentence, in Japan's zone");

    const std::vector<SYSTEMTIME>& sets = harness->clock.sets;
    FUZZ_CHECK(sets.size() <= 1, "at most one clock setting per run");
    FUZZ_CHECK(sets.empty() || reception.time_set_count >= 5, "never set before the fifth");
    FUZZ_CHECK(sets.size() == 1 || reception.time_set_count <= 5,
               "set at the latest when the sixth valid sentence comes");
    if (sets.size() > setsBefore) {
      FUZZ_CHECK(validBefore <= 5 && reception.time_set_count >= 5, "set for the fifth");
      FUZZ_CHECK(sets[0].wHour == reference.fifth.hour &&
                     sets[0].wMinute == reference.fifth.minute &&
                     sets[0].wSecond == reference.fifth.second && sets[0].wMilliseconds == 500,
                 "set to the fifth sentence's UTC time and 500 ms");
      FUZZ_CHECK(
          form.Panel_start->text() ==
              (harness->clock.result != FALSE ? QStringLiteral("成功") : QStringLiteral("失敗")),
          "the status panel tells how the setting went");
    }
    FUZZ_CHECK((reception.time_set_count == 8) == (com1.Handle() == INVALID_HANDLE_VALUE),
               "the port closes on the eighth valid sentence and only then");
    FUZZ_CHECK(form.Memo1->document()->blockCount() <= 4, "the log keeps four lines at most");
  }
  // The program's event loop would have handled what the widgets posted
  // meanwhile (the log's scroll bar reports each change of its range).
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
