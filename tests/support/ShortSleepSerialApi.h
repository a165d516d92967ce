// The real serial API with its pauses shortened, and nothing else changed:
// the component's fixed pauses (about 0.4 s for each open and close) would
// otherwise make a thousand open/close cycles take minutes. Every port,
// event and memory call goes to the real implementation untouched.
#pragma once

#include <algorithm>

#include "ForwardingSerialApi.h"

namespace platform::test {

class ShortSleepSerialApi final : public ForwardingSerialApi {
 public:
  // Each pause is cut to 1/`divisor`, but never below 1 ms: a 1 ms pause
  // that became none would turn the component's waiting loops into spins.
  explicit ShortSleepSerialApi(SerialApi& real, DWORD divisor = 100)
      : ForwardingSerialApi(real), divisor_(std::max<DWORD>(divisor, 1)) {}

  void Sleep(DWORD milliseconds) override {
    inner_.Sleep(milliseconds == 0 ? 0 : std::max<DWORD>(milliseconds / divisor_, 1));
  }

 private:
  const DWORD divisor_;
};

}  // namespace platform::test
