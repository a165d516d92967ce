// Bytes from a serial line as text, the way the system reads single-byte
// text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Windows: through the system's ANSI code page (MultiByteToWideChar with
// CP_ACP), so that a Japanese system reads Shift-JIS as it would. Elsewhere:
// Latin-1, each byte one character, as there is no such code page. ASCII
// reads the same everywhere.
std::u16string AnsiToText(std::string_view bytes);

}  // namespace platform
