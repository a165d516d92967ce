// Windows: the program is run as administrator to set the clock, and a
// process of the same user at normal integrity can write that user's
// environment (HKCU\Environment), which the elevated run inherits. So
// neither the environment nor the command line may bring in code: DLLs come
// from the program's folder and System32 only, Qt's plugins from the
// program's folder only (the installer puts it where only administrators
// can write), and a qt.conf in the resources wins over any file beside the
// program.
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "own_code.h"
#include "platform/win32.h"

namespace {

// Qt's variables that name a plugin folder, a platform, a theme, generic
// plugins or a style.
constexpr std::array kPluginVariables{"QT_PLUGIN_PATH",         "QT_QPA_PLATFORM_PLUGIN_PATH",
                                      "QT_QPA_PLATFORM",        "QT_QPA_PLATFORMTHEME",
                                      "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE"};

// Qt's options that do the same (each also with two dashes, and -style=NAME).
constexpr std::array<std::string_view, 5> kPluginOptions{"platformpluginpath", "platform",
                                                         "platformtheme", "plugin", "style"};

bool NamesPlugins(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') {
    return false;
  }
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  for (const std::string_view option : kPluginOptions) {
    if (arg == option || (option == "style" && arg.starts_with("style="))) {
      return true;
    }
  }
  return false;
}

// The folder of Tolvane.exe (QCoreApplication does not know it yet), or
// empty when Windows cannot say.
QString ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {};
    }
    if (length < path.size()) {
      const QString file = QDir::fromNativeSeparators(
          QString::fromWCharArray(path.data(), static_cast<qsizetype>(length)));
      return file.left(file.lastIndexOf(u'/'));
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

int LoadOnlyOwnCode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (NamesPlugins(argv[i])) {
      std::fprintf(stderr,
                   "Tolvane: refusing '%s': the program loads Qt's plugins from its own folder "
                   "only\n",
                   argv[i]);
      return 2;
    }
  }
  // Neither the current folder nor PATH may supply a DLL, for Qt's own
  // LoadLibrary calls as for ours.
  if (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_SYSTEM32) == 0 ||
      SetDllDirectoryW(L"") == 0) {
    std::fprintf(stderr,
                 "Tolvane: cannot narrow the DLL search to the program's folder (error %lu)\n",
                 GetLastError());
    return 1;
  }
  const QString folder = ProgramFolder();
  if (folder.isEmpty()) {
    std::fprintf(stderr, "Tolvane: cannot tell the program's own folder (error %lu)\n",
                 GetLastError());
    return 1;
  }
  // Through the C runtime, which is where Qt reads them.
  for (const char* name : kPluginVariables) {
    qunsetenv(name);
  }
  // Before QApplication, which loads the platform plugin: set now, the list
  // replaces what Qt would have made of the environment and the current
  // folder, and QApplication only adds the program's folder again.
  QCoreApplication::setLibraryPaths({folder});
  return 0;
}
