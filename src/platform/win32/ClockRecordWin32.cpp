/*
 * Builds the clock record's path under the ProgramData known folder, giving an empty path when
 * Windows cannot supply that folder.
 */
#include <shlobj.h>

#include <filesystem>

#include "platform/ClockRecord.h"
#include "platform/win32.h"

namespace platform {

std::filesystem::path ClockRecordPath() {
  PWSTR folder = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder))) {
    path = std::filesystem::path(folder) / L"Tolvane" / L"clock.csv";
  }
  ::CoTaskMemFree(folder);
  return path;
}

}  // namespace platform
