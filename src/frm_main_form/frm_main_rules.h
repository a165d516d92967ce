// The window's rules that need no window: pure functions with table tests.
#pragma once

#include <cstdint>
#include <string_view>

// The port number in a port name such as "COM12": the whole decimal number
// that follows the first three characters, so COM100 and up work too.
// `defaultNo` where that is no plain number (missing, a sign, a blank, any
// other character, or too large for 32 bits).
std::int32_t PortNumberOf(std::u16string_view portName, std::int32_t defaultNo);
