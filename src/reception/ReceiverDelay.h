// The receiver's delay: the time from the UTC second to the first byte of
// the receiver's burst, steady for one receiver model and its USB bridge
// (0.15 s for some, over 0.8 s for others). Measured once, kept in whole
// milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Settings.h"

inline constexpr std::int32_t kMaxReceiverDelayMs = 999;

// "0.137" -> 137; also "0", "0.5" and "0.50". Nothing else: no sign, no
// blank, at most three decimals, below one second.
std::optional<std::int32_t> ParseReceiverDelay(std::string_view text);

// What a value must look like, for the line that refuses one.
inline constexpr std::string_view kReceiverDelayForm =
    "seconds from 0 to 0.999 with up to three decimals, such as 0.137";

// The delay in use and where it came from: --receiver-delay's text when it
// was given, else the stored setting "ReceiverDelay" (read from `place`).
struct ReceiverDelayChoice {
  std::optional<std::int32_t> ms;
  std::string source;  // "--receiver-delay" or the store's place; empty for none
  std::string error;   // a value or store that cannot be used, said in one line
};
ReceiverDelayChoice ChooseReceiverDelay(const std::optional<std::string>& option,
                                        const platform::SettingsRead& stored,
                                        std::string_view place);

// The start's line on it: "Receiver delay 0.137 s (/etc/tolvane.conf)", or
// that there is none and the half-second rule sets the clock.
std::string ReceiverDelayLine(const ReceiverDelayChoice& choice);

// The name it is stored by.
inline constexpr std::string_view kReceiverDelaySetting = "ReceiverDelay";
