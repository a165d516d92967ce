// A plugin that must never run inside Tolvane.exe: once loaded it leaves
// "<its own file>.loaded" beside itself, before Qt even asks it for anything.
// One source, built once per kind of plugin and set of names
// (CMakeLists.txt).
#include <windows.h>

#include <QObject>
#include <QtPlugin>
#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(self, path.data(), MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      path.resize(length);
      path += L".loaded";
      const HANDLE marker = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (marker != INVALID_HANDLE_VALUE) {
        CloseHandle(marker);
      }
    }
  }
  return TRUE;
}

class HostilePlugin : public QObject {
  Q_OBJECT
#if defined(HOSTILE_PLATFORM)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "platform.json")
#elif defined(HOSTILE_PLATFORM_DEFAULT)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "platform_default.json")
#elif defined(HOSTILE_THEME)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE
                        "theme.json")
#elif defined(HOSTILE_GENERIC)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QGenericPluginFactoryInterface" FILE "generic.json")
#elif defined(HOSTILE_STYLE)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "style.json")
#elif defined(HOSTILE_STYLE_DEFAULT)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "style_default.json")
#endif
};

#include "hostile_plugin.moc"
