/*
 * Reads a port name's number digit by digit, falling back to the caller's default.
 */
#include "frm_main_rules.h"

#include <limits>

std::int32_t PortNumberOf(std::u16string_view portName, std::int32_t defaultNo) {
  if (portName.size() <= 3) {
    return defaultNo;
  }
  std::int64_t number = 0;
  for (const char16_t c : portName.substr(3)) {
    if (c < u'0' || c > u'9') {
      return defaultNo;
    }
    number = number * 10 + (c - u'0');
    // Checked after each digit, so the 64-bit value cannot overflow on long text.
    if (number > std::numeric_limits<std::int32_t>::max()) {
      return defaultNo;
    }
  }
  return static_cast<std::int32_t>(number);
}
