#include "GpsReception.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>

#include "VersionDay.h"
#include "kt_tool_1.h"
#include "platform/AnsiText.h"

namespace {

constexpr std::int32_t kLineFeed = 10;
constexpr std::int32_t kCarriageReturn = 13;
constexpr std::size_t kLineLimit = 255;
constexpr std::int32_t kSetOn = 5;  // the sentence that counts and sets the clock
constexpr std::int32_t kEndAfter = 7;
// No burst lasts a second: a start seen longer before is another's.
constexpr std::int64_t kBurstLimitUs = 1'000'000;

// Microseconds to the nearest millisecond, halves away from zero.
std::int64_t NearestMs(std::int64_t us) { return (us >= 0 ? us + 500 : us - 500) / 1000; }

// Towards the past, as the PC's clock counts its milliseconds.
std::int64_t FloorMs(std::int64_t us) { return us / 1000 - (us % 1000 < 0 ? 1 : 0); }

std::int64_t Median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

const std::int64_t GpsReception::kVersionDay = VersionDay();

GpsReception::GpsReception(std::int32_t bitRate) : bitRate_(bitRate), timing_(bitRate) {}

void GpsReception::SetReceiverDelay(std::optional<std::int32_t> milliseconds) {
  delayMs_ = milliseconds;
}

void GpsReception::Calibrate(std::int32_t bursts) { calibration_.emplace(bursts); }

bool GpsReception::PortOpened(Moment now) {
  timing_.Open(now);
  lineLive_ = true;
  return FinishPending();
}

bool GpsReception::ReceiveEvent(std::int32_t waiting, Moment now) {
  // A new burst, or a line no longer live: the last one is over.
  return timing_.Event(waiting, now) && FinishPending();
}

bool GpsReception::Tick(std::int64_t steadyUs, std::int32_t waiting) {
  const bool lost = timing_.Alive(steadyUs);
  return (lost || (waiting <= 0 && timing_.Quiet(steadyUs))) && FinishPending();
}

std::int64_t GpsReception::QuietForUs(std::int64_t steadyUs) const {
  return timing_.QuietForUs(steadyUs);
}

bool GpsReception::EndsSentence(std::int32_t ch) const {
  return ch == kCarriageReturn && gps_data.compare(0, 6, "$GNGGA") == 0;
}

bool GpsReception::TakeByte(std::int32_t ch) {
  const bool live = timing_.Live();
  timing_.Take();
  bool due = false;
  if (ch == kCarriageReturn) {
    if (const auto date = DateOfSentence(gps_data, gps_data_cut)) {
      // Another second's date: the burst of the sentence that waits is over.
      if (pending_ && pending_->second != date->second) {
        due = FinishPending();
      }
      TakeDate(*date);
    }
    StartLine();
    return due;
  }
  if (ch <= 0 || ch == kLineFeed) {
    return false;
  }
  // A line is live when all of it is.
  lineLive_ = (gps_data.empty() && !gps_data_cut) ? live : lineLive_ && live;
  if (gps_data.size() < kLineLimit) {
    gps_data.push_back(static_cast<char>(ch));
  } else {
    gps_data_cut = true;
  }
  return false;
}

void GpsReception::StartLine() {
  gps_data.clear();
  gps_data_cut = false;
  lineLive_ = true;
}

std::int32_t GpsReception::CountSentence() { return ++recive_co; }

void GpsReception::TakeDate(const ReceiverDate& date) {
  if (!dates_ || dates_->second != date.second) {
    dates_ = SecondDates{date.second, date, false};
    return;
  }
  if (date.day == dates_->date.day || dates_->disagree) {
    return;
  }
  dates_->disagree = true;
  if (!disagreementTold_ && tell) {
    disagreementTold_ = true;
    const std::int32_t s = date.second;
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    tell("the receiver gave two dates for " + std::string(time) + " UTC, " +
         DayText(dates_->date.day) + " (" + dates_->date.sentence + ") and " + DayText(date.day) +
         " (" + date.sentence + "): neither is taken");
  }
}

std::optional<std::int64_t> GpsReception::DateOf(std::int32_t second) const {
  if (!dates_ || dates_->second != second || dates_->disagree) {
    return std::nullopt;
  }
  return dates_->date.day;
}

bool GpsReception::Late() const {
  if (!lineLive_ || !timing_.Live()) {
    return true;
  }
  if (timing_.BytesBehind() >= timing_.BytesPerSecond()) {
    return true;
  }
  const auto& start = timing_.BurstStart();
  return start && timing_.ArrivalSteadyUs() - start->steadyUs > kBurstLimitUs;
}

GpsReception::Verdict GpsReception::Judge(platform::Clock& clock) {
  Verdict verdict;
  // Only a sentence the receiver vouches for may move the clock: a damaged
  // or cut line, or the time of a receiver without a fix, is only logged.
  if (!SentenceCounts(gps_data, gps_data_cut)) {
    return verdict;
  }
  // Nor one that waited: its time is the past's.
  if (Late()) {
    verdict.old = true;
    return verdict;
  }
  const std::u16string time_str = kanma_str_cut_hi(platform::AnsiToText(gps_data), 2).substr(0, 6);
  const std::int32_t second = SecondOfDay(time_str);
  // Another second's sentence: the burst of the one that waited is over.
  verdict.setClock = FinishPending();

  Counted counted;
  counted.second = second;
  counted.pcAtCrUs = clock.NowUs();
  if (const auto& start = timing_.BurstStart()) {
    counted.pcAtStartUs = start->pcUs;
  }
  ++time_set_count;
  counted.fifth = time_set_count == kSetOn && !calibration_;

  // The receiver's time of day is UTC: one instant, shown as the PC's local
  // time, on the receiver's date where it gave one for this very second so
  // far, else (for now) on the day nearest the PC's clock.
  const std::int64_t timeOfDay = second * 1000LL + 500;
  const std::int64_t pcMs = FloorMs(counted.pcAtCrUs);
  const auto date = DateOf(second);
  const std::int64_t instant = date ? *date * kDayMs + timeOfDay : NearestInstant(pcMs, timeOfDay);
  const SYSTEMTIME utc = platform::UnixMsToSystemTime(instant).value_or(SYSTEMTIME{});
  const SYSTEMTIME local = platform::UtcToLocalTime(utc).value_or(utc);
  gps_ji = local.wHour;
  gps_fun = local.wMinute;
  gps_byou = local.wSecond;
  verdict.counts = true;

  if (calibration_) {
    if (counted.pcAtStartUs) {
      // Against the PC's clock, which must be right: the second nearest it.
      const std::int64_t startMs = FloorMs(*counted.pcAtStartUs);
      calibration_->Add(*counted.pcAtStartUs - NearestInstant(startMs, second * 1000LL) * 1000);
    }
    verdict.ends = calibration_->Done();
    return verdict;
  }
  // A date for its second may yet come, or one that disagrees: it is done
  // with once its burst is.
  pending_ = counted;
  verdict.ends = time_set_count > kEndAfter;
  return verdict;
}

bool GpsReception::FinishPending() {
  if (!pending_) {
    return false;
  }
  const Counted counted = *pending_;
  pending_.reset();
  return Finish(counted);
}

bool GpsReception::Finish(const Counted& counted) {
  const std::int64_t timeOfDay = counted.second * 1000LL;
  const std::int64_t pcMs = FloorMs(counted.pcAtCrUs);
  const std::int64_t pcDay = pcMs / kDayMs - (pcMs % kDayMs < 0 ? 1 : 0);
  std::int64_t second = 0;  // the instant of its second, ms since 1970
  if (const auto date = DateOf(counted.second)) {
    second = *date * kDayMs + timeOfDay;
    gps_utc_undated = false;
  } else {
    second = NearestInstant(pcMs, timeOfDay + 500) - 500;
    gps_utc_undated = !VersionEra().Holds(pcDay);
  }
  gps_utc = platform::UnixMsToSystemTime(second + 500).value_or(SYSTEMTIME{});
  if (delayMs_ && counted.pcAtStartUs) {
    timedUs_.push_back((second + *delayMs_) * 1000 - *counted.pcAtStartUs);
  }
  // What a setting would take now; the fifth's stays for the setting it
  // makes, whatever counts after it.
  if (!offset_ || !offset_->fifth) {
    const bool timed = delayMs_.has_value() && !timedUs_.empty();
    offset_ = Offset{timed ? Median(timedUs_) : (second + 500) * 1000 - counted.pcAtCrUs, timed,
                     gps_utc_undated, pcDay, counted.fifth};
  }
  return counted.fifth;
}

GpsReception::Setting GpsReception::SetClock(platform::Clock& clock, bool ownTime) {
  try {
    return Ask(clock, PrepareSetting(clock, ownTime));
  } catch (...) {
    // The clock setting never reports; the last setting's record stands.
    return LastSetting();
  }
}

GpsReception::Setting GpsReception::Ask(platform::Clock& clock, const Request& request) {
  try {
    if (!request.ask) {
      return AnswerSetting(request, false);
    }
    const BOOL set = request.ownTime ? clock.SetSystemTime(request.instant)
                                     : clock.SetSystemTimeRelative(request.offsetUs);
    return AnswerSetting(request, set != FALSE);
  } catch (...) {
    return LastSetting();
  }
}

GpsReception::Setting GpsReception::LastSetting() const {
  return Setting{set_error != FALSE, clock_offset_ms, clock_refusal, false};
}

GpsReception::Request GpsReception::PrepareSetting(platform::Clock& clock, bool ownTime) {
  Request request;
  if (ownTime) {
    // The PC's own time with the fraction of the second cut off.
    request.instant = clock.GetSystemTime();
    const std::int64_t pcMs = platform::SystemTimeToUnixMs(request.instant).value_or(0);
    request.instant.wMilliseconds = 0;
    request.ask = true;
    request.ownTime = true;
    request.offsetUs = -(pcMs % 1000) * 1000;
    request.setting.offsetMs = -(pcMs % 1000);
  } else if (!offset_) {
    // No GPS time yet: nothing to set, and nothing to say.
    request.setting = LastSetting();
  } else if (offset_->undated) {
    // The time of day is right, the date is the PC's, and that is wrong.
    const DateEra& era = VersionEra();
    const std::string pc = "the PC's date, " + DayText(offset_->pcDay) + " (UTC), ";
    request.refused = true;
    request.setting.refusal =
        (offset_->pcDay < era.first
             ? pc + "is before this version's, " + DayText(era.first) + " (UTC)"
             : pc + "is past this version's era, which ends " + DayText(era.end - 1) + " (UTC)") +
        ", and the receiver gave no date that can be right";
  } else {
    request.ask = true;
    request.offsetUs = offset_->us;
    request.setting.timed = offset_->timed;
    request.setting.offsetMs = NearestMs(offset_->us);
  }
  return request;
}

GpsReception::Setting GpsReception::AnswerSetting(const Request& request, bool set) {
  Setting setting = request.setting;
  if (!request.ask && !request.refused) {
    return setting;  // nothing to set: the last record, as it was
  }
  setting.set = request.ask && set;
  set_error = setting.set ? TRUE : FALSE;
  clock_offset_ms = setting.offsetMs;
  clock_refusal = setting.refusal;
  return setting;
}

void GpsReception::Reset() {
  // Whom to tell is the window's wiring, not the run's.
  auto told = std::move(tell);
  *this = GpsReception(bitRate_);
  tell = std::move(told);
}
