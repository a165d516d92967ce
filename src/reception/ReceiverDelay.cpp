/*
 * Settles which receiver delay applies and where it came from. The command line option is tried
 * first, then the stored settings, both through the same parser; the outcome is a delay, an error,
 * or neither when nothing was given. ReceiverDelayLine reports that choice and does not mention
 * its error.
 */
#include "ReceiverDelay.h"

#include "ClockText.h"

std::optional<std::int32_t> ParseReceiverDelay(std::string_view text) {
  if (text == "0") {
    return 0;
  }
  // One to three decimals must follow "0.", so "0." alone and "0.1234" are refused.
  if (text.size() < 3 || text.size() > 5 || text.substr(0, 2) != "0.") {
    return std::nullopt;
  }
  std::int32_t ms = 0;
  std::int32_t scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    // The scale runs 100, 10, 1, so "0.05" gives 0 * 100 + 5 * 10 = 50 ms.
    ms += (c - '0') * scale;
    scale /= 10;
  }
  return ms;
}

ReceiverDelayChoice ChooseReceiverDelay(const std::optional<std::string>& option,
                                        const platform::SettingsRead& stored,
                                        std::string_view place) {
  ReceiverDelayChoice choice;
  // A malformed option ends in an error too; it does not fall back to the stored delay.
  if (option) {
    choice.ms = ParseReceiverDelay(*option);
    choice.source = "--receiver-delay";
    if (!choice.ms) {
      choice.error =
          "--receiver-delay wants " + std::string(kReceiverDelayForm) + ", not \"" + *option + "\"";
    }
    return choice;
  }
  if (!stored.error.empty()) {
    choice.error = stored.error;
    return choice;
  }
  // With no settings the loop is skipped and the delay stays unset without an error; if the name
  // occurs twice, the later valid value wins.
  for (const platform::StoredSetting& setting : stored.settings) {
    if (setting.name != kReceiverDelaySetting) {
      // A misspelt name would leave the delay unset without a word.
      choice.error = std::string(place) + " holds a setting Tolvane does not know, " +
                     setting.name + " (it knows " + std::string(kReceiverDelaySetting) + ")";
      return choice;
    }
    choice.ms = ParseReceiverDelay(setting.value);
    choice.source = std::string(place);
    if (!choice.ms) {
      choice.error = std::string(kReceiverDelaySetting) + " in " + std::string(place) + " is \"" +
                     setting.value + "\"; it must be " + std::string(kReceiverDelayForm);
      return choice;
    }
  }
  return choice;
}

std::string ReceiverDelayLine(const ReceiverDelayChoice& choice) {
  if (!choice.ms) {
    return "Receiver delay not set: the clock is set half a second after each time sentence "
           "(Tolvane --calibrate measures the delay)";
  }
  return "Receiver delay " + Seconds(*choice.ms) + " s (" + choice.source + ")";
}
