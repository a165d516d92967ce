// When the receiver's bursts begin, as near the wire as the program sees
// them, and whether what it reads now is what the receiver just sent.
//
// A receiver sends one burst of sentences a second and is quiet between
// bursts. The program sees bytes only through receive events: at time t, n
// bytes wait. On a line at its bit rate those n bytes took n byte times to
// arrive, so the first of them began t - n * byte time: near the wire,
// however late the event came, as long as they came one after another.
//
// - A burst begins with the first byte after the line was quiet for
//   kQuietUs (50 ms). Receivers send their burst back to back, with pauses
//   of a few milliseconds at most between sentences and USB bridges deliver
//   in packets of 1 to 16 ms; a burst that fills 95% of its second still
//   leaves 50 ms of quiet. The first byte after opening begins a burst only
//   when the line was quiet for as long since the open: a port opened in
//   the middle of a burst does not see its start.
// - A burst's start is placed only when its first event carried no more
//   than kPromptUs (32 ms) of bytes: more means the event came late, or the
//   bytes came at once (a pseudo-terminal fed without pacing), and where in
//   them the quiet ended cannot be told. Such a burst gives no timing.
// - The program must be there to see time pass. The window ticks (Alive)
//   between events; when more than kAwayUs (400 ms) passed without a tick
//   or an event (the machine was suspended, the process stopped, a handler
//   blocked), the bytes that waited meanwhile may be seconds old, and more
//   may wait in the driver: the line is not live. (The window's tick rests
//   on a line silent for seconds; the first event after such a silence is
//   then taken as away, and the line is live again from the next burst.)
//   So too when an event
//   brings more than the line can have carried since its last byte, by a
//   second's worth (kBacklogUs): the driver handing over such a backlog.
//   (A receiver on USB without a UART, or a pseudo-terminal fed without
//   pacing, brings a whole burst at once; never a second more than the
//   time since the last.) The line is live again once the program has
//   caught up: at an event that finds no more than kPromptUs of bytes
//   waiting, or at the start of a burst after a quiet line that the
//   program was there to see.
#pragma once

#include <cstdint>
#include <optional>

// One moment on two clocks: the monotonic one measures (gaps, lateness);
// the PC's is what the receiver's time is held against.
struct Moment {
  std::int64_t steadyUs = 0;
  std::int64_t pcUs = 0;  // the PC's clock, microseconds since 1970 UTC
};

class BurstTiming {
 public:
  static constexpr std::int64_t kQuietUs = 50'000;
  static constexpr std::int64_t kPromptUs = 32'000;
  static constexpr std::int64_t kAwayUs = 400'000;
  static constexpr std::int64_t kBacklogUs = 1'000'000;

  // A byte is a start bit, eight data bits and a stop bit.
  explicit BurstTiming(std::int32_t bitRate = 9600);

  // The port opened at `now`: nothing waits, nothing began.
  void Open(Moment now);
  // The program is here at `steadyUs` (a tick of the window's). True when
  // it had been away, and the line is no longer live.
  bool Alive(std::int64_t steadyUs);
  // A receive event at `now` with `waiting` bytes, the next `waiting`
  // bytes that Take() takes. True when it began a burst (placed or not) or
  // found the line no longer live: the burst before has ended.
  bool Event(std::int32_t waiting, Moment now);
  // The byte in hand is taken; the next one of the event is in hand.
  void Take();

  // About the byte in hand:
  // Whether it is read live: the program was there while it came.
  [[nodiscard]] bool Live() const { return live_; }
  // The bytes of its event that wait behind it.
  [[nodiscard]] std::int64_t BytesBehind() const;
  // When it reached the line's end, as the event places it.
  [[nodiscard]] std::int64_t ArrivalSteadyUs() const;
  // When its burst began, where that was seen.
  [[nodiscard]] const std::optional<Moment>& BurstStart() const { return burst_; }
  // Whether the line has been quiet for kQuietUs at `steadyUs`: the burst
  // the last byte belonged to has ended.
  [[nodiscard]] bool Quiet(std::int64_t steadyUs) const { return QuietForUs(steadyUs) >= kQuietUs; }
  [[nodiscard]] std::int64_t QuietForUs(std::int64_t steadyUs) const {
    return steadyUs - lastByteAt_;
  }

  [[nodiscard]] std::int64_t ByteUs(std::int64_t bytes) const;
  // Bytes the line carries in a second.
  [[nodiscard]] std::int64_t BytesPerSecond() const { return bitRate_ / 10; }

 private:
  // The line is not live; the program is here again from `steadyUs`.
  void Lose(std::int64_t steadyUs);

  std::int32_t bitRate_;
  bool live_ = true;
  std::optional<Moment> burst_;
  std::int64_t aliveAt_ = 0;       // the last tick or event
  std::int64_t presentSince_ = 0;  // the program has been there since
  std::int64_t lastByteAt_ = 0;    // when the last byte of the last event came, at the latest
  std::int64_t eventAt_ = 0;
  std::int64_t waiting_ = 0;
  std::int64_t taken_ = 0;
};
