// The Windows serial-port map read from a volatile key of the test's own
// under HKEY_CURRENT_USER, filled the way serial drivers fill SERIALCOMM.
// The system's own key is only read.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialPortMap.h"

namespace platform {
namespace {

struct Value {
  std::wstring name;
  DWORD type;
  std::wstring text;  // REG_SZ / REG_EXPAND_SZ data
  DWORD number;       // REG_DWORD data
};

class ScratchKey {
 public:
  ScratchKey() {
    const std::wstring path = L"Software\\Tolvane-test-" + std::to_wstring(::GetCurrentProcessId());
    path_ = path;
    const LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS);
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  ~ScratchKey() {
    if (key_ != nullptr) {
      ::RegCloseKey(key_);
      ::RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
    }
  }

  void Add(const Value& value) {
    LSTATUS status = ERROR_SUCCESS;
    if (value.type == REG_DWORD) {
      status = ::RegSetValueExW(key_, value.name.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value.number), sizeof value.number);
    } else {
      // With the terminator, as drivers store it.
      status = ::RegSetValueExW(key_, value.name.c_str(), 0, value.type,
                                reinterpret_cast<const BYTE*>(value.text.c_str()),
                                static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
    }
    ASSERT_EQ(status, ERROR_SUCCESS);
  }

  // Data without a terminator: the registry does not insist on one.
  void AddUnterminated(const std::wstring& name, const std::wstring& text) {
    ASSERT_EQ(
        ::RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<DWORD>(text.size() * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }

  HKEY get() const { return key_; }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

// Names sort the same way they are added, so the expected order holds
// whether the registry lists values as added (Windows) or sorted (Wine).
TEST(SerialPortMapWin32, ReadsNameAndPortPairsAsUtf8InEnumerationOrder) {
  ScratchKey key;
  key.Add({L"\\Device\\ProlificSerial0", REG_SZ, L"COM3", 0});
  key.Add({L"\\Device\\Serial0", REG_SZ, L"COM1", 0});
  key.Add({L"\\Device\\VCP0", REG_EXPAND_SZ, L"COM12", 0});
  key.AddUnterminated(L"\\Device\\\u4eee\u60f3\u30dd\u30fc\u30c8", L"COM20");  // 仮想ポート

  const SerialPortList list = ReadSerialPortMapFrom(key.get());
  EXPECT_EQ(list.error, "");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"\\Device\\ProlificSerial0", "COM3"},
      {"\\Device\\Serial0", "COM1"},
      {"\\Device\\VCP0", "COM12"},
      {"\\Device\\\xe4\xbb\xae\xe6\x83\xb3\xe3\x83\x9d\xe3\x83\xbc\xe3\x83\x88", "COM20"},
  };
  ASSERT_EQ(list.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.entries[i].deviceName, expected[i].first) << i;
    EXPECT_EQ(list.entries[i].portName, expected[i].second) << i;
  }
}

TEST(SerialPortMapWin32, AValueThatIsNotTextStopsTheListingAndSaysWhich) {
  ScratchKey key;
  key.Add({L"\\Device\\Serial0", REG_SZ, L"COM1", 0});
  key.Add({L"\\Device\\Serial1", REG_DWORD, L"", 2});
  key.Add({L"\\Device\\Serial2", REG_SZ, L"COM3", 0});

  const SerialPortList list = ReadSerialPortMapFrom(key.get());
  ASSERT_EQ(list.entries.size(), 1U);
  EXPECT_EQ(list.entries[0].portName, "COM1");
  EXPECT_NE(list.error.find("\\Device\\Serial1"), std::string::npos) << list.error;
  EXPECT_NE(list.error.find("not text"), std::string::npos) << list.error;
}

TEST(SerialPortMapWin32, AnEmptyKeyGivesAnEmptyList) {
  ScratchKey key;
  const SerialPortList list = ReadSerialPortMapFrom(key.get());
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(list.error, "");
}

TEST(SerialPortMapWin32, TheSystemMapReadsWithoutError) {
  // Whatever ports this machine has: every entry is a pair of non-empty texts.
  const SerialPortList list = ReadSerialPortMap();
  EXPECT_EQ(list.error, "");
  for (const auto& entry : list.entries) {
    EXPECT_FALSE(entry.deviceName.empty());
    EXPECT_FALSE(entry.portName.empty());
  }
}

}  // namespace
}  // namespace platform
