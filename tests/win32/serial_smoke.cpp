// Smoke test of the Windows serial pass-through: serial_smoke <n> opens
// \\.\COM<n> the way the component does (exclusive, overlapped), sets
// 9600 8N1 without flow control, sends the four bytes A0 01 00 A1 and prints
// the up to four bytes that come back, in hex. Exit code 0 on success;
// otherwise the failing call and its GetLastError go to stderr.
//
// It does not use WaitCommEvent: Wine completes it at once, as cancelled,
// on a pseudo-terminal.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/SerialApi.h"

namespace {

platform::SerialApi& api = platform::DefaultSerialApi();

int Fail(const char* operation) {
  const DWORD error = api.GetLastError();
  std::fprintf(stderr, "serial_smoke: %s failed, GetLastError %lu\n", operation,
               static_cast<unsigned long>(error));
  return 1;
}

// Starts an overlapped transfer and waits for it to end.
template <typename Start>
bool Transfer(HANDLE port, HANDLE event, DWORD& done, Start start) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  done = 0;
  if (start(&overlapped)) {
    return api.GetOverlappedResult(port, &overlapped, &done, TRUE) != FALSE;
  }
  if (api.GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return api.GetOverlappedResult(port, &overlapped, &done, TRUE) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const long number = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (number < 1 || number > 255) {
    std::fprintf(stderr, "usage: serial_smoke <port number 1..255>\n");
    return 2;
  }
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);

  HANDLE port = api.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    return Fail("CreateFileW");
  }
  if (!api.SetupComm(port, 4096, 4096)) {
    return Fail("SetupComm");
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!api.GetCommState(port, &dcb)) {
    return Fail("GetCommState");
  }
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!api.SetCommState(port, &dcb)) {
    return Fail("SetCommState");
  }
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 2000, 0, 2000};
  if (!api.SetCommTimeouts(port, &timeouts)) {
    return Fail("SetCommTimeouts");
  }
  HANDLE event = api.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    return Fail("CreateEventW");
  }

  const unsigned char command[4] = {0xA0, 0x01, 0x00, 0xA1};
  DWORD written = 0;
  if (!Transfer(port, event, written, [&](OVERLAPPED* overlapped) {
        return api.WriteFile(port, command, sizeof command, &written, overlapped) != FALSE;
      })) {
    return Fail("WriteFile");
  }
  if (written != sizeof command) {
    std::fprintf(stderr, "serial_smoke: WriteFile wrote %lu of 4 bytes\n",
                 static_cast<unsigned long>(written));
    return 1;
  }

  // The answer may come in pieces; a read that times out with nothing ends it.
  unsigned char answer[4] = {};
  DWORD received = 0;
  while (received < sizeof answer) {
    DWORD got = 0;
    if (!Transfer(port, event, got, [&](OVERLAPPED* overlapped) {
          return api.ReadFile(port, answer + received, sizeof answer - received, &got,
                              overlapped) != FALSE;
        })) {
      return Fail("ReadFile");
    }
    if (got == 0) {
      break;
    }
    received += got;
  }
  for (DWORD i = 0; i < received; ++i) {
    std::printf(i == 0 ? "%02X" : " %02X", answer[i]);
  }
  std::printf("\n");
  std::fflush(stdout);

  api.CloseHandle(event);
  if (!api.CloseHandle(port)) {
    return Fail("CloseHandle");
  }
  if (received == 0) {
    std::fprintf(stderr, "serial_smoke: nothing came back within 2000 ms\n");
    return 1;
  }
  return 0;
}
