/*
 * Converts between port numbers, names such as COM3 and device paths that put a prefix before the
 * name. Both parsers share one template, which takes any letter case and gives nothing for a
 * malformed or too large number.
 */
#include "platform/PortName.h"

namespace platform {

namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

// The rule itself, on either kind of character.
template <typename Char>
std::optional<std::uint32_t> NumberOf(std::basic_string_view<Char> name) {
  constexpr char kCom[] = "COM";
  if (name.size() < 4) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const Char c = name[i];
    const Char upper = (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
    if (upper != static_cast<Char>(kCom[i])) {
      return std::nullopt;
    }
  }
  // Refuses COM0 and leading zeros, so a number has a single spelling.
  if (name[3] == '0') {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    const Char c = name[i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tests before multiplying, so nothing overflows. Were the limit 256, 25 followed by 7 would
    // fail, as 249 / 10 is 24, while 25 followed by 6 would pass.
    if (number > (kLastPortNumber - digit) / 10) {
      return std::nullopt;
    }
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace

std::optional<std::uint32_t> PortNumberFromName(std::string_view name) { return NumberOf(name); }

std::string PortNameOf(std::uint32_t number) { return "COM" + std::to_string(number); }

std::optional<std::uint32_t> PortNumberFromPath(std::u16string_view path) {
  if (path.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
    return std::nullopt;
  }
  return NumberOf(path.substr(kDevicePrefix.size()));
}

std::u16string PortPathOf(std::uint32_t number) {
  const std::string name = PortNameOf(number);
  return std::u16string(kDevicePrefix) + std::u16string(name.begin(), name.end());
}

}  // namespace platform
