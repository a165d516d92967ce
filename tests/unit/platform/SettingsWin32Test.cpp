// The settings in HKEY_LOCAL_MACHINE\SOFTWARE\Tolvane, the one key the code
// reads, so the tests write that key itself. Under Wine the prefix is the
// test run's own (scripts/test-windows); on Windows, run as administrator,
// what the key held is put back afterwards, and without administrator's
// rights the tests are skipped. Values are added in the order of their
// names, so that the order read holds whether the registry lists them as
// added (Windows) or sorted (Wine).

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Settings.h"
#include "platform/win32.h"

namespace platform {

// For EXPECT_EQ on lists of settings.
bool operator==(const StoredSetting& a, const StoredSetting& b) {
  return a.name == b.name && a.value == b.value;
}
void PrintTo(const StoredSetting& s, std::ostream* out) {
  *out << s.name << "=\"" << s.value << "\"";
}

namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\Tolvane";
constexpr char kPlace[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvane";

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
void PrintTo(const Value& v, std::ostream* out) { *out << "registry type " << v.type; }

// REG_SZ data as drivers and RegEdit store it, with the terminator; or
// without one, which the registry does not insist on.
std::vector<BYTE> Text(const std::wstring& text, bool terminated = true) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {bytes, bytes + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)};
}

class SettingsKey : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key);
    existed_ = status == ERROR_SUCCESS;
    if (existed_) {
      saved_ = Values(key);
      ::RegCloseKey(key);
    }
    HKEY writable = Writable();
    if (writable == nullptr) {
      GTEST_SKIP() << kPlace << " cannot be written: run as administrator";
    }
    Clear(writable);
    ::RegCloseKey(writable);
  }

  void TearDown() override {
    HKEY key = Writable();
    if (key == nullptr) {
      return;
    }
    Clear(key);
    for (const Value& value : saved_) {
      ::RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    }
    ::RegCloseKey(key);
    if (!existed_) {
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
    }
  }

  void Add(const Value& value) {
    HKEY key = Writable();
    ASSERT_NE(key, nullptr);
    const LSTATUS status =
        ::RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                         static_cast<DWORD>(value.data.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
  }

  // The key as the registry holds it, read without the code under test.
  std::vector<Value> Stored() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return {};
    }
    std::vector<Value> values = Values(key);
    ::RegCloseKey(key);
    return values;
  }

 private:
  static HKEY Writable() {
    HKEY key = nullptr;
    return ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS
               ? key
               : nullptr;
  }

  static std::vector<Value> Values(HKEY key) {
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
      wchar_t name[16384];
      DWORD nameLength = 16384;
      DWORD size = 0;
      if (::RegEnumValueW(key, index, name, &nameLength, nullptr, nullptr, nullptr, &size) !=
          ERROR_SUCCESS) {
        break;
      }
      Value value{std::wstring(name, nameLength), REG_NONE, std::vector<BYTE>(size)};
      if (::RegQueryValueExW(key, value.name.c_str(), nullptr, &value.type, value.data.data(),
                             &size) != ERROR_SUCCESS) {
        break;
      }
      value.data.resize(size);
      values.push_back(value);
    }
    return values;
  }

  static void Clear(HKEY key) {
    for (const Value& value : Values(key)) {
      ::RegDeleteValueW(key, value.name.c_str());
    }
  }

  bool existed_ = false;
  std::vector<Value> saved_;
};

TEST_F(SettingsKey, IsTheMachinesTolvaneKey) { EXPECT_EQ(SettingsPlace(), kPlace); }

TEST_F(SettingsKey, ReadsEveryTextValueAsUtf8InTheKeysOrder) {
  Add({L"Alpha", REG_SZ, Text(L"1")});
  Add({L"ReceiverDelay", REG_SZ, Text(L"0.125")});
  Add({L"Zeta", REG_SZ, Text(L"\u6642\u8a08")});  // 時計
  Add({L"Zulu", REG_SZ, Text(L"no terminator", false)});

  const SettingsRead read = ReadSettings();
  EXPECT_EQ(read.error, "");
  const std::vector<StoredSetting> expected{{"Alpha", "1"},
                                            {"ReceiverDelay", "0.125"},
                                            {"Zeta", "\xe6\x99\x82\xe8\xa8\x88"},
                                            {"Zulu", "no terminator"}};
  EXPECT_EQ(read.settings, expected);
}

TEST_F(SettingsKey, NoKeyIsNoSettingsAndNoError) {
  ASSERT_EQ(::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS)
      << "the key has subkeys of its own";
  const SettingsRead read = ReadSettings();
  EXPECT_TRUE(read.settings.empty());
  EXPECT_EQ(read.error, "");
}

class SettingsKeyValueType : public SettingsKey, public ::testing::WithParamInterface<Value> {};

TEST_P(SettingsKeyValueType, OtherThanTextIsAnErrorThatNamesTheValue) {
  Add({L"Alpha", REG_SZ, Text(L"1")});
  Add(GetParam());
  const SettingsRead read = ReadSettings();
  EXPECT_EQ(read.error, std::string(kPlace) + "\\ReceiverDelay is not text (REG_SZ)");
  EXPECT_TRUE(read.settings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, SettingsKeyValueType,
    ::testing::Values(Value{L"ReceiverDelay", REG_DWORD, {125, 0, 0, 0}},
                      Value{L"ReceiverDelay", REG_BINARY, {0x01, 0x02}},
                      Value{L"ReceiverDelay", REG_EXPAND_SZ, Text(L"%TEMP%")},
                      Value{L"ReceiverDelay", REG_MULTI_SZ, Text(std::wstring(L"0.125\0", 6))}),
    [](const ::testing::TestParamInfo<Value>& c) { return "type" + std::to_string(c.param.type); });

TEST_F(SettingsKey, StoresTextReplacingOneValueAndKeepingTheOthers) {
  ASSERT_EQ(::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS)
      << "the key has subkeys of its own";
  // The key is made for the first value.
  EXPECT_EQ(StoreSetting("Alpha", "1"), "");
  EXPECT_EQ(StoreSetting("ReceiverDelay", "0.5"), "");
  EXPECT_EQ(StoreSetting("Zeta", "\xe6\x99\x82\xe8\xa8\x88"), "");  // 時計
  EXPECT_EQ(StoreSetting("ReceiverDelay", "-0.031"), "");

  // As an administrator would find them in RegEdit: text, with its terminator.
  const std::vector<Value> stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  for (const Value& value : stored) {
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    if (value.name == L"ReceiverDelay") {
      EXPECT_EQ(value.data, Text(L"-0.031"));
    } else if (value.name == L"Zeta") {
      EXPECT_EQ(value.data, Text(L"\u6642\u8a08"));
    }
  }
  const std::vector<StoredSetting> expected{
      {"Alpha", "1"}, {"ReceiverDelay", "-0.031"}, {"Zeta", "\xe6\x99\x82\xe8\xa8\x88"}};
  EXPECT_EQ(ReadSettings().settings, expected);
}

TEST_F(SettingsKey, BytesThatAreNotUtf8AreNotStored) {
  EXPECT_EQ(StoreSetting("ReceiverDelay", "\xff"),
            "cannot write " + std::string(kPlace) + "\\ReceiverDelay: not UTF-8 text");
  EXPECT_TRUE(Stored().empty());
}

}  // namespace
}  // namespace platform
