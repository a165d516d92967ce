// A serial port's name as Windows knows it, "COM12", and the device path it
// is opened by, "\\.\COM12": one rule for whoever reads or writes either.
// The prefix is case-blind, as Windows' device names are; the number runs
// from 1 to 999999999 and has no leading zero, since COM012 names no port.
// A caller with a narrower rule (the window's legacy port number, the map's
// own entries written as we write them) says so at its call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t kLastPortNumber = 999'999'999;

// The number in a name such as "COM12" or "com12"; none for anything else.
std::optional<std::uint32_t> PortNumberFromName(std::string_view name);
// "COM<number>".
std::string PortNameOf(std::uint32_t number);

// The number in a device path such as "\\.\COM12"; none for anything else.
std::optional<std::uint32_t> PortNumberFromPath(std::u16string_view path);
// "\\.\COM<number>".
std::u16string PortPathOf(std::uint32_t number);

}  // namespace platform
