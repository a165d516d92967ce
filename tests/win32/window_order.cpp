// Lists the visible top-level windows of the Windows session from the top of
// the Z order down, one line each: "TOPMOST" or "-", then the title in UTF-8.
// The program's test under Wine (program_under_wine.py) asks it whether the
// window stays above others, which Wine's virtual desktop does not always
// draw as it orders them.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK PrintWindow(HWND window, LPARAM /*unused*/) {
  if (IsWindowVisible(window) == FALSE) {
    return TRUE;
  }
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  char utf8[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
  const bool topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  std::printf("%s %s\n", topmost ? "TOPMOST" : "-", utf8);
  return TRUE;
}

}  // namespace

int main() { return EnumWindows(PrintWindow, 0) != FALSE ? 0 : 1; }
