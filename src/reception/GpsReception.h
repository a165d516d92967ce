// GPS reception without the window: how the receiver's bytes become lines,
// which lines are time sentences, which of those count, and when a run sets
// the clock, by how much, and when it ends. The window (Tform_main) owns
// one, tells it of each receive event, feeds it each byte it reads from
// Com1 and shows what it holds; nothing here knows Qt.
//
// The rule, in the order a byte meets it:
// - Timing. Each receive event tells BurstTiming (BurstTiming.h) how many
//   bytes wait and when: it places the first byte of each second's burst
//   against the PC's clock, and says whether the bytes are read live.
// - Lines. Each byte goes into `gps_data`; LF and NUL are dropped, and CR
//   ends the line, whatever it held. A line keeps its first 255 bytes: more
//   are dropped, and `gps_data_cut` remembers that some were.
// - Sentences. A line that begins with "$GNGGA" (byte for byte) is a time
//   sentence, any other line is dropped. The window handles a sentence at
//   its CR while it is still in `gps_data` (EndsSentence says when): it is
//   numbered in `recive_co`, logged, then judged.
// - Counting. A sentence counts when the receiver vouches for it: not cut,
//   its checksum holds, field 2 is a time of day, field 7 a fix
//   (SentenceCounts, Sentences.h); and when it is not old: every byte of it
//   was read live, and it was handled in time (no second's worth of bytes
//   waited behind it, its burst began less than a second before it). Its UTC
//   time of day is shown as the PC's local time (`gps_ji`, `gps_fun`,
//   `gps_byou`; in Japan the time field plus nine hours) and counted in
//   `time_set_count`. A sentence that does not count is only logged.
// - The date. "$GNGGA" carries none, but the receiver sends it in RMC or
//   ZDA in the same burst, before or after it (DateOfSentence: vouched for,
//   with its checksum, in this version's era; never logged). Once the burst
//   is over (the next burst begins, the line is quiet, or another second's
//   sentence comes), the date of the GGA's very second gives the date; two
//   dates for one second that disagree give none (and are told once).
//   Without one, the day nearest the PC's clock does, where the PC's date is
//   in this version's era; outside it, the PC's date cannot be right:
//   `gps_utc_undated` says so, and the setting then fails.
// - The offset. Each sentence that counts tells how far off the PC is. With
//   the receiver's delay D known (`SetReceiverDelay`): its second + D minus
//   the PC's clock at its burst's first byte, where that was seen. Without
//   D: its second + 0.5 s minus the PC's clock when its CR was handled,
//   the half-second rule. The clock is set by an offset, never an instant,
//   so the setting may wait for the end of the burst, and for a person to
//   authorise it, without losing that time.
// - Deciding. Once the fifth sentence that counts has its date, at the end
//   of its burst, the clock is set: by the median of the timed offsets of the sentences that
//   counted, so that one late burst cannot move it, or by the half-second
//   rule where none was timed. Nothing lowers the count, so that happens
//   once a run. The eighth ends the run. A calibration (`Calibrate`) sets
//   nothing: it takes each timed burst's delay and ends once it has enough.
//
// One object is one run: everything starts empty and zero, as at program
// start, and within a run only the GPS start empties anything: the line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BurstTiming.h"
#include "Calibration.h"
#include "Sentences.h"
#include "platform/Clock.h"
#include "platform/win32.h"

class GpsReception {
 public:
  // What a judged sentence asks of the window. The eighth sentence that
  // counts never is the fifth, so `ends` and a setting of the fifth's never
  // come together.
  struct Verdict {
    bool counts = false;    // gps_ji, gps_fun and gps_byou are its own now
    bool old = false;       // the receiver vouched for it, but it came late
    bool setClock = false;  // the fifth that counts is complete: set the clock now
    bool ends = false;      // the eighth, or a calibration's last: close the port and the window
  };

  // What a clock setting did; set_error, clock_offset_ms and clock_refusal
  // keep the last one.
  struct Setting {
    bool set = false;
    // The instant set minus the PC's clock, whether it took or not; none
    // where no date that can be right was there.
    std::optional<std::int64_t> offsetMs;
    std::string refusal;  // why the setting never reached the clock
    bool timed = false;   // by the receiver's delay, not the half-second rule
  };

  // The first day (since 1970) of this version: no date before it is right.
  static const std::int64_t kVersionDay;

  // Tells a person something once, in a line (two dates for one second).
  std::function<void(const std::string&)> tell;

  explicit GpsReception(std::int32_t bitRate = 9600);

  // The receiver's delay in milliseconds, or none for the half-second rule.
  void SetReceiverDelay(std::optional<std::int32_t> milliseconds);
  // Measure the receiver's delay over `bursts` bursts instead of setting
  // the clock.
  void Calibrate(std::int32_t bursts);
  // The measurement so far; null when not calibrating.
  [[nodiscard]] const Calibration* calibration() const {
    return calibration_ ? &*calibration_ : nullptr;
  }

  // The port was opened at `now`: what comes next is read from the start.
  // True when that ended a burst whose setting was waiting.
  bool PortOpened(Moment now);
  // A receive event: `waiting` bytes wait at `now`, and the next `waiting`
  // bytes fed are those. True when the clock's setting fell due.
  bool ReceiveEvent(std::int32_t waiting, Moment now);
  // The window's tick between events, with the bytes that wait unread. True
  // when the clock's setting fell due (its burst is over).
  bool Tick(std::int64_t steadyUs, std::int32_t waiting);
  // How long the line has been quiet at `steadyUs`: since the last byte, or
  // since the port opened.
  [[nodiscard]] std::int64_t QuietForUs(std::int64_t steadyUs) const;

  // Whether byte `ch` ends a sentence: a CR after a line that begins with
  // "$GNGGA". The sentence is then handled before TakeByte ends the line.
  [[nodiscard]] bool EndsSentence(std::int32_t ch) const;
  // One received byte (0 to 255) into the line, as the rule above says.
  // True when it ended a line that gave the date a setting waited for.
  bool TakeByte(std::int32_t ch);
  // The GPS start: a half-received line is dropped, the counters go on.
  void StartLine();

  // The sentence in gps_data, counted: its number in the log.
  std::int32_t CountSentence();
  // Judges the sentence in gps_data (counted first). `clock` is read only
  // for a sentence that counts.
  Verdict Judge(platform::Clock& clock);

  // The clock setting: `clock` moved by the fifth sentence's offset, or
  // with `ownTime` set to its own time with the fraction of the second cut
  // off. Never throws: a setting that throws, or a GPS setting before any
  // sentence has counted, leaves the last one's record alone (and answers
  // with it). An instant without a date that can be right is never set: the
  // setting fails, saying why.
  Setting SetClock(platform::Clock& clock, bool ownTime);

  // The same setting in two steps, for a caller that lets the clock answer
  // on another thread (a time service that asks a person for a password):
  // what to ask of the clock, read from `clock` but not set; then the
  // answer, kept as SetClock keeps it. A request with nothing to ask
  // (`ask` false) is answered at once: its refusal, or the last record.
  struct Request {
    bool ask = false;
    bool refused = false;  // a date that cannot be right: failed unasked
    bool ownTime = false;
    SYSTEMTIME instant{};       // own time: the PC's, the fraction cut off
    std::int64_t offsetUs = 0;  // what the clock is to be moved by
    Setting setting;            // all but `set`
  };
  Request PrepareSetting(platform::Clock& clock, bool ownTime);
  Setting AnswerSetting(const Request& request, bool set);
  // The request asked of `clock` here and now, and its answer kept; never
  // throws, as SetClock.
  Setting Ask(platform::Clock& clock, const Request& request);
  // The last setting's record.
  [[nodiscard]] Setting LastSetting() const;

  // Back to the run's start (for a window that serves many runs).
  void Reset();

  std::string gps_data;             // the line being assembled, single-byte, <= 255
  bool gps_data_cut = false;        // bytes of this line were dropped at the limit
  std::int32_t recive_co = 0;       // "$GNGGA" sentences seen, numbers the log
  std::uint16_t gps_ji = 0;         // the PC's local hour of the last sentence that counted
  std::uint16_t gps_fun = 0;        // its local minute
  std::uint16_t gps_byou = 0;       // its local second
  SYSTEMTIME gps_utc{};             // its instant, UTC, half a second in, once its date is known
  bool gps_utc_undated = false;     // its date came from a PC clock outside this version's era
  std::int32_t time_set_count = 0;  // sentences that counted
  // The last clock setting's answer, as the clock seam gives it: nonzero when
  // the clock *was* set, despite the name, which the window's status rule and
  // its tests have always used. A setting that throws leaves it alone, so the
  // status panel tells the last answer there was, and "失敗" when there was
  // none.
  BOOL set_error = 0;
  // How far off the PC was at the last setting, whether it took or not: the
  // instant set minus the PC's clock, in milliseconds; none where the PC's
  // date is wrong and the receiver gave none.
  std::optional<std::int64_t> clock_offset_ms;
  // Why the last setting never reached the clock; empty when it did.
  std::string clock_refusal;

 private:
  // A sentence that counted, until its burst is over and its date known.
  struct Counted {
    std::int32_t second = 0;                  // of the UTC day
    std::int64_t pcAtCrUs = 0;                // the PC's clock as its CR was handled
    std::optional<std::int64_t> pcAtStartUs;  // and at its burst's first byte
    bool fifth = false;
  };

  [[nodiscard]] bool Late() const;
  // A date the receiver gave; the date of `second`, where it gave one.
  void TakeDate(const ReceiverDate& date);
  [[nodiscard]] std::optional<std::int64_t> DateOf(std::int32_t second) const;
  // Its instant now that its date can come no more; true when it was the
  // fifth, whose setting is then due.
  bool Finish(const Counted& counted);
  bool FinishPending();

  std::int32_t bitRate_;
  BurstTiming timing_;
  std::optional<std::int32_t> delayMs_;
  std::optional<Calibration> calibration_;
  bool lineLive_ = true;               // every byte of gps_data was read live
  std::optional<Counted> pending_;     // the last that counted, its date still to come
  std::vector<std::int64_t> timedUs_;  // offsets of those that counted, by the delay
  // The offset a setting takes: the fifth's once it is finished, until then
  // the last finished sentence's.
  struct Offset {
    std::int64_t us = 0;
    bool timed = false;      // the median of timedUs_, else the half-second rule
    bool undated = false;    // its date came from a PC clock outside this version's era
    std::int64_t pcDay = 0;  // that clock's UTC day, for the refusal
    bool fifth = false;
  };
  std::optional<Offset> offset_;
  // The dates the receiver gave for its latest dated second.
  struct SecondDates {
    std::int32_t second = 0;
    ReceiverDate date;
    bool disagree = false;
  };
  std::optional<SecondDates> dates_;
  bool disagreementTold_ = false;
};
