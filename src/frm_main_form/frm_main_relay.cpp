// The relay: its two commands on the receiver's borrowed port component,
// the two rhythms of sixteen cycles, the blink step, the OFF whenever the
// window closes, and the OFF a forced end sends from another thread.
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frm_main_form.h"
#include "frm_main_lists.h"
#include "frm_main_rules.h"

namespace {

// The relay's two commands: start byte, 01, on/off, and the low byte of
// the sum of the first three.
constexpr BYTE kRelayOn[4] = {0xA0, 0x01, 0x01, 0xA2};
constexpr const BYTE (&kRelayOff)[4] = kRelayOffCommand;
constexpr int kRelayCycles = 16;
constexpr int kBlinkPhases = 5;
constexpr std::chrono::milliseconds kDrainMargin{50};  // after the last byte's time on the wire

}  // namespace

void Tform_main::btn_r_onClick(QObject* /*Sender*/) { SendRelayCommand(kRelayOn); }

void Tform_main::btn_r_offClick(QObject* /*Sender*/) { SendRelayCommand(kRelayOff); }

void Tform_main::BitBtn4Click(QObject* /*Sender*/) { CycleRelay(1000, 1000); }

void Tform_main::BitBtn2Click(QObject* /*Sender*/) { CycleRelay(3000, 1000); }

void Tform_main::CycleRelay(std::uint32_t onMilliseconds, std::uint32_t offMilliseconds) {
  // The cycles hold the window's thread, as they always have; only a close
  // asked from outside (a signal, which also cuts the wait short) is seen
  // meanwhile, and it ends them after the command in flight, with OFF.
  const auto closing = [this] { return seams_.closing && seams_.closing(); };
  for (int cycle = 0; cycle < kRelayCycles && !closing(); ++cycle) {
    btn_r_onClick(nullptr);
    seams_.sleep(onMilliseconds);
    btn_r_offClick(nullptr);
    if (closing()) {
      return;
    }
    seams_.sleep(offMilliseconds);
  }
}

void Tform_main::Timer1Timer(QObject* /*Sender*/) {
  ++main_co;
  if (main_co > kBlinkPhases) {
    main_co = 1;
  }
  // Only whether something is there counts (a folder is not a file); the
  // file is never opened.
  const QFileInfo notice(Edit_mamonaku_file->text());
  const bool noticed = !Edit_mamonaku_file->text().isEmpty() && notice.exists() && !notice.isDir();
  if (noticed || chk_tenmetu_test->isChecked()) {
    if (main_co == 1) {
      btn_r_offClick(Timer1);
    } else {
      btn_r_onClick(Timer1);
    }
  } else {
    btn_r_offClick(Timer1);
  }
}

void Tform_main::FormClose(QObject* /*Sender*/) {
  // The relay must be off when the program ends. While reception still runs
  // Com1 is open, and the command could only fail as "already open": the
  // program is ending, so reception ends first.
  try {
    Com1->PortClose();
  } catch (...) {
    // The command below opens the port afresh or fails quietly.
  }
  btn_r_offClick(this);
}

// The relay has no port component of its own: it borrows Com1, the
// receiver's, and goes to whichever port ListBox1 selects. So a command
// cannot get through while reception runs: the new PortNo reopens Com1 on
// the selected port (or leaves it closed, ending reception, where that port
// cannot be opened), and PortOpen then fails as already open, dropped like
// any other failure. That is how the program behaves, and it is kept
// (com_100V stays unused); FormClose ends reception first so that the last
// OFF does get through.
void Tform_main::SendRelayCommand(const BYTE (&command)[4]) {
  const int index = ItemIndex(ListBox1);
  if (index < 0) {
    return;
  }
  const std::int32_t portNo = PortNumberOf(ToU16(ListBox1->item(index)->text()), 0);
  try {
    Com1->SetPortNo(portNo);
    Com1->ClearTransBuf();
    Com1->SetBitRate(9600);
    Com1->PortOpen();
    Com1->TransBlock(command, static_cast<std::int32_t>(sizeof command));
    // Closing purges what is still queued: the relay needs all four bytes.
    WaitTransmitted(static_cast<std::int32_t>(sizeof command));
    Com1->PortClose();
  } catch (...) {
    // A relay command never reports: the next one starts afresh.
  }
}

bool Tform_main::RelayOffNow(std::uint32_t milliseconds) {
  const std::int32_t portNo = relayPortNo_.load();
  if (portNo < 0) {
    return false;
  }
  // Com1 may be stuck on this very port; its lock then keeps this open out,
  // and nothing else could get through either.
  platform::SerialApi& api = *seams_.serialApi;
  const std::string text = R"(\\.\COM)" + std::to_string(portNo);
  std::vector<WCHAR> path(text.begin(), text.end());
  path.push_back(0);
  const HANDLE port = api.CreateFileW(path.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  api.GetCommState(port, &dcb);
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  api.SetCommState(port, &dcb);
  const HANDLE done = api.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  DWORD written = 0;
  BOOL sent = api.WriteFile(port, kRelayOffCommand, sizeof kRelayOffCommand, &written, &overlapped);
  if (sent == FALSE && api.GetLastError() == ERROR_IO_PENDING &&
      api.WaitForSingleObject(done, milliseconds) == WAIT_OBJECT_0) {
    sent = api.GetOverlappedResult(port, &overlapped, &written, FALSE);
  }
  if (sent != FALSE) {
    // Closing purges: the bytes get their time on the wire first.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * 1000 * 4 / 9600) + kDrainMargin);
  }
  api.CloseHandle(port);
  if (done != nullptr && done != INVALID_HANDLE_VALUE) {
    api.CloseHandle(done);
  }
  return sent != FALSE && written == sizeof kRelayOffCommand;
}

bool Tform_main::WaitTransmitted(std::int32_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max<std::int32_t>(Com1->TimeOutTrans(), 0));
  for (;;) {
    const std::int32_t pending = Com1->GetTransPending();
    if (pending < 0) {
      return false;  // closed, or the device went away: nothing will leave any more
    }
    if (pending == 0) {
      // An empty queue is not yet an empty line: the last bytes may still sit
      // in the adapter's FIFO (or, on a pseudo-terminal, in the kernel's
      // buffer on their way to the other side), and the purge at close would
      // drop them. Give them their time on the wire and a little more.
      const std::int32_t bitRate = std::max<std::int32_t>(Com1->BitRate(), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * 1000 * bytes / bitRate) +
                                  kDrainMargin);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // A plain wait: the transmit thread never waits for the main thread,
    // and handling messages here would let a receive event run in the middle
    // of the command (and close the port under it).
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
