/*
 * Formats millisecond counts as seconds with three decimals and builds the clock offset texts from
 * them. Both number forms share MagnitudeText, which takes an unsigned magnitude, so each caller
 * deals with the sign first.
 */
#include "ClockText.h"

#include <string>

namespace {

std::string MagnitudeText(std::uint64_t ms) {
  std::string fraction = std::to_string(ms % 1000);
  // The remainder is at most 999, so the pad count cannot wrap: 2007 gives "7", padded to "2.007".
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(ms / 1000) + "." + fraction;
}

}  // namespace

std::string SignedSeconds(std::int64_t ms) {
  // Negated as unsigned, because negating the lowest int64 value as signed would overflow.
  const std::uint64_t magnitude =
      ms < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
  return (ms < 0 ? "-" : "+") + MagnitudeText(magnitude);
}

std::string Seconds(std::int64_t ms) {
  // A negative value prints as "0.000".
  return MagnitudeText(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

std::string ClockOffsetLine(std::int64_t offsetMs, bool set) {
  const char* how = nullptr;
  if (offsetMs > 0) {
    how = set ? "the PC was behind" : "the PC is behind: the clock was not set";
  } else if (offsetMs < 0) {
    how = set ? "the PC was ahead" : "the PC is ahead: the clock was not set";
  } else {
    how = set ? "the PC was on time" : "the PC is on time: the clock was not set";
  }
  return "Clock offset " + SignedSeconds(offsetMs) + " s (" + how + ")";
}

std::u16string ClockOffsetTip(std::int64_t offsetMs, bool set) {
  const char16_t* how = nullptr;
  if (offsetMs > 0) {
    how = set ? u"PC が遅れていました" : u"PC は遅れたままです";
  } else if (offsetMs < 0) {
    how = set ? u"PC が進んでいました" : u"PC は進んだままです";
  } else {
    how = set ? u"PC は合っていました" : u"PC は合っています";
  }
  const std::string seconds = SignedSeconds(offsetMs);
  // The number is plain ASCII, so each char widens to one UTF-16 unit.
  return u"時計のずれ " + std::u16string(seconds.begin(), seconds.end()) + u" 秒（" + how + u"）";
}
