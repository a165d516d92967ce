// GPS reception without the window: how the receiver's bytes become lines,
// which lines are time sentences, which of those count, and when a run sets
// the clock and when it ends. The window (Tform_main) owns one, feeds it each
// byte it reads from Com1 and shows what it holds; nothing here knows Qt.
//
// The rule, in the order a byte meets it:
// - Lines. Each byte goes into `gps_data`; LF and NUL are dropped, and CR
//   ends the line, whatever it held. A line keeps its first 255 bytes: more
//   are dropped, and `gps_data_cut` remembers that some were.
// - Sentences. A line that begins with "$GNGGA" (byte for byte) is a time
//   sentence, any other line is dropped. The window handles a sentence at
//   its CR while it is still in `gps_data` (EndsSentence says when): it is
//   numbered in `recive_co`, logged, then judged.
// - Counting. A sentence counts when the receiver vouches for it: not cut,
//   its checksum holds, field 2 is a time of day, field 7 a fix
//   (SentenceCounts, frm_main_rules.h). Its UTC time of day goes on the day
//   nearest the PC's clock, half a second in (`gps_utc`, what a setting
//   writes), is shown as the PC's local time (`gps_ji`, `gps_fun`,
//   `gps_byou`; in Japan the time field plus nine hours) and is counted in
//   `time_set_count`. A sentence that does not count is only logged.
// - The date. "$GNGGA" carries none, but the receiver sends it in RMC or
//   ZDA in the same burst: the last such line it vouches for is kept
//   (`gps_date`, never logged). Where it is of the GGA's very second and
//   not before this version's date, it gives the date instead of the PC,
//   so that a PC whose clock battery died gets its date back. A date that
//   comes from a PC clock before this version's date cannot be right:
//   `gps_utc_undated` says so, and the setting then fails.
// - Deciding. The fifth sentence that counts sets the clock; nothing lowers
//   the count, so that happens once a run. The eighth ends the run.
//
// One object is one run: everything starts empty and zero, as at program
// start, and within a run only the GPS start empties anything: the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frm_main_rules.h"
#include "platform/Clock.h"
#include "platform/win32.h"

class GpsReception {
 public:
  // What a judged sentence asks of the window. The eighth sentence that
  // counts never is the fifth, so at most one of the last two holds.
  struct Verdict {
    bool counts = false;    // gps_ji, gps_fun, gps_byou and gps_utc are its own now
    bool setClock = false;  // the fifth that counts: set the clock now
    bool ends = false;      // the eighth: close the port and the window
  };

  // The first day (since 1970) of this version: no date before it is right.
  static const std::int64_t kVersionDay;

  // Whether byte `ch` ends a sentence: a CR after a line that begins with
  // "$GNGGA". The sentence is then handled before TakeByte ends the line.
  [[nodiscard]] bool EndsSentence(std::int32_t ch) const;
  // One received byte (0 to 255) into the line, as the rule above says.
  void TakeByte(std::int32_t ch);
  // The GPS start: a half-received line is dropped, the counters go on.
  void StartLine();

  // The sentence in gps_data, counted: its number in the log.
  std::int32_t CountSentence();
  // Judges the sentence in gps_data (counted first). `clock` is read only
  // for a sentence that counts, for the day its time of day falls on.
  Verdict Judge(platform::Clock& clock);

  // The clock setting: `clock` set to gps_utc, or with `ownTime` to its own
  // time with the fraction of the second cut off. Never throws: a setting
  // that throws leaves set_error and clock_offset_ms alone. gps_utc without
  // a date that can be right is never set: the setting fails with
  // clock_refusal saying why.
  void SetClock(platform::Clock& clock, bool ownTime);

  // Back to the run's start (for a window that serves many runs).
  void Reset();

  std::string gps_data;                  // the line being assembled, single-byte, <= 255
  bool gps_data_cut = false;             // bytes of this line were dropped at the limit
  std::int32_t recive_co = 0;            // "$GNGGA" sentences seen, numbers the log
  std::uint16_t gps_ji = 0;              // the PC's local hour of the last sentence that counted
  std::uint16_t gps_fun = 0;             // its local minute
  std::uint16_t gps_byou = 0;            // its local second
  SYSTEMTIME gps_utc{};                  // its instant, UTC, half a second in: what is set
  bool gps_utc_undated = false;          // its date came from a PC clock before kVersionDay
  std::optional<ReceiverDate> gps_date;  // the receiver's last date, with its second
  std::int32_t time_set_count = 0;       // sentences that counted
  // The last clock setting's answer, as the clock seam gives it: nonzero when
  // the clock *was* set, despite the name, which the window's status rule and
  // its tests have always used. A setting that throws leaves it alone, so the
  // status panel tells the last answer there was, and "失敗" when there was
  // none.
  BOOL set_error = 0;
  // How far off the PC was at the last setting, whether it took or not: the
  // instant set minus the PC's clock read just before, in milliseconds;
  // none where the PC's date is wrong and the receiver gave none.
  std::optional<std::int64_t> clock_offset_ms;
  // Why the last setting never reached the clock; empty when it did.
  std::string clock_refusal;
};
