// What the program says about the clock: how far off the PC was, and the
// seconds it prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "+2.347" or "-0.153": seconds to the millisecond, always signed.
std::string SignedSeconds(std::int64_t ms);
// "0.137", "1.250": seconds to the millisecond, for a value of 0 or more.
std::string Seconds(std::int64_t ms);

// How far off the PC was, `offsetMs` being the instant set minus the PC's
// clock just before; `set` says whether the setting took. A line for
// standard output ("Clock offset +2.347 s (the PC was behind)") and the
// status panel's tooltip, which says the same in Japanese.
std::string ClockOffsetLine(std::int64_t offsetMs, bool set);
std::u16string ClockOffsetTip(std::int64_t offsetMs, bool set);
// The tooltip when the clock was not set because no right date was there.
inline constexpr std::u16string_view kClockRefusalTip =
    u"PC の日付が正しくなく、受信機から日付が得られません";
