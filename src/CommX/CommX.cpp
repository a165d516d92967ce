// The component on its owner's thread: opening and closing the port, its
// settings and modem lines, and the reads and writes the owner makes. The
// worker threads are in CommXThreads.cpp; they reach the owner's handlers
// through the hidden window (WndProc), which drops any report of a port
// that was closed since (OpenCount). How PortClose ends the workers, even
// from a handler that the receive thread is blocked on: WorkerLink.h.
#include "CommX.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "WorkerLink.h"

namespace {

constexpr const char* kAlreadyOpen = "ポートは、すでにオープンされています";
constexpr const char* kCannotOpen = "ポートをオープンできませんでした";
constexpr const char* kTransThread = "送信用スレッドを生成できませんでした";
constexpr const char* kReceiveThread = "受信用スレッドを生成できませんでした";
constexpr const char* kBitRate = "通信速度の設定でエラーが発生しました";
constexpr const char* kCharSize = "通信ビット数の設定でエラーが発生しました";
constexpr const char* kParity = "通信パリティチェックの設定でエラーが発生しました";
constexpr const char* kStopBits = "通信ストップビット数の設定でエラーが発生しました";
constexpr const char* kFlowCtrl = "通信フロー制御の設定で失敗しました";
constexpr const char* kTimeOut = "通信タイムアウト時間の設定で失敗しました";
constexpr const char* kXonChar = "Ｘｏｎ文字の設定でエラーが発生しました";
constexpr const char* kXoffChar = "Ｘｏｆｆ文字の設定でエラーが発生しました";
constexpr const char* kBuffer = "通信用ポートのバッファを準備できませんでした";

// Blocks outstanding before TransBlock waits for the transmit thread.
constexpr std::int32_t kMaxBlocks = 32;
// "\\.\COM" and at most eight characters of number, in 16 units with the zero.
constexpr std::size_t kPathUnits = 16;
constexpr std::size_t kMaxNumberText = 8;

}  // namespace

TCustomCommX::TCustomCommX(TComponent* AOwner, platform::SerialApi& api, platform::MainLoop& loop)
    : TComponent(AOwner), api_(api), loop_(loop) {
  if (!Designing()) {
    FHWnd = loop_.AllocateHWnd([this](platform::TMessage& Message) { WndProc(Message); });
  }
  FDCB.DCBlength = sizeof(DCB);
}

TCustomCommX::~TCustomCommX() {
  PortClose();
  if (!Designing() && FHWnd != nullptr) {
    loop_.DeallocateHWnd(FHWnd);
    FHWnd = nullptr;
  }
}

// --- opening and closing -----------------------------------------------------

void TCustomCommX::PortOpen() {
  if (FHandle != INVALID_HANDLE_VALUE) {
    throw ECommError(kAlreadyOpen);
  }
  std::string const number = std::to_string(FPortNo);
  if (number.size() > kMaxNumberText) {
    throw ECommError(kCannotOpen);  // it would not fit the device path
  }
  std::string const text = R"(\\.\COM)" + number;
  WCHAR path[kPathUnits] = {};
  std::transform(text.begin(), text.end(), path, [](char c) { return static_cast<WCHAR>(c); });

  FHandle = api_.CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
  if (FHandle == INVALID_HANDLE_VALUE) {
    throw ECommError(kCannotOpen);
  }
  try {
    Trans->Reset();
    SetBufferLength();
    api_.PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    api_.PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR);
    api_.GetCommState(FHandle, &FDCB);
    SetBitRate(FBitRate);
    SetCharSize(FCharSize);
    SetParityBit(FParityBit);
    SetStopBit(FStopBit);
    SetFlowCtrl(Trans->FlowCtrl.load());
    SetTimeOut();
    SetXonChar(FXonChar);
    SetXoffChar(FXoffChar);
    api_.SetCommMask(FHandle, EV_MASK);
    ReadHandle = api_.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    RecvOverLap.hEvent = ReadHandle;
    ThreadCreate();
  } catch (...) {
    PortClose();
    throw;
  }
}

void TCustomCommX::ThreadCreate() {
  TransThread = nullptr;
  ReceiveThread = nullptr;

  TCommTransThread* trans = nullptr;
  try {
    trans = new TCommTransThread(Trans, FHandle, FHWnd, api_, loop_, OpenCount);
  } catch (const std::bad_alloc&) {
    throw ECommError(kTransThread);
  }
  // Below 10 bit/s there is no character time to wait for.
  if (FBitRate / 10 == 0) {
    delete trans;  // never started, so it is still ours to free
    throw ECommError(kTransThread);
  }
  Trans->HalfWaitTim.store(1000 / (FBitRate / 10) + 1);
  try {
    trans->Resume();
  } catch (const std::system_error&) {
    delete trans;
    throw ECommError(kTransThread);
  }
  TransThread = trans;
  TransLink = trans->link();

  TCommReceiveThread* receive = nullptr;
  try {
    receive = new TCommReceiveThread(FHandle, FHWnd, api_, loop_, OpenCount);
  } catch (const std::bad_alloc&) {
    throw ECommError(kReceiveThread);
  }
  try {
    receive->Resume();
  } catch (const std::system_error&) {
    delete receive;
    throw ECommError(kReceiveThread);
  }
  ReceiveThread = receive;
  ReceiveLink = receive->link();

  api_.Sleep(100);
}

void TCustomCommX::PortClose() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  SetDtrSignal(false);
  SetRtsSignal(false);
  ClearTransBuf();
  ClearReceiveBuf();
  api_.Sleep(100);

  if (TransThread != nullptr) {
    TransThread->Terminate();
    PostThreadMsg(TransThread->ThreadID(), TM_COMM_END, 0, 0);
  }
  // Each worker's hand-back: WorkerLink.h.
  bool receiveReleased = false;
  if (ReceiveThread != nullptr) {
    ReceiveThread->Terminate();
    std::lock_guard lock(ReceiveLink->Lock);
    ReceiveLink->Closing = true;
    receiveReleased = ReceiveLink->InSend;
    ReceiveLink->Released = receiveReleased;
    if (ReceiveLink->ExitHandle != nullptr) {
      api_.SetEvent(ReceiveLink->ExitHandle);
    }
  }
  TransThread = nullptr;
  ReceiveThread = nullptr;

  if (TransLink) {
    TransLink->WaitDone();
    TransLink.reset();
  }
  if (ReceiveLink) {
    if (receiveReleased) {
      api_.SetCommMask(FHandle, 0);
    } else {
      ReceiveLink->WaitDone();
    }
    ReceiveLink.reset();
  }

  if (ReadHandle != nullptr) {
    api_.CloseHandle(ReadHandle);
    ReadHandle = nullptr;
  }
  api_.CloseHandle(FHandle);
  FHandle = INVALID_HANDLE_VALUE;
  ++OpenCount;
  // Reports already queued for the window find the port closed and are
  // dropped now, before a later open could take them for its own.
  if (FHWnd != nullptr) {
    loop_.DispatchSent(FHWnd);
  }
  api_.Sleep(200);
}

// --- settings ----------------------------------------------------------------

void TCustomCommX::SendDcb(const char* Message) {
  if (api_.SetCommState(FHandle, &FDCB) == FALSE) {
    throw ECommError(Message);
  }
}

void TCustomCommX::SetPortNo(std::int32_t Value) {
  FPortNo = Value;
  if (FHandle != INVALID_HANDLE_VALUE) {
    PortClose();
    PortOpen();
  }
}

void TCustomCommX::SetBitRate(std::int32_t Value) {
  FBitRate = Value;
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  FDCB.BaudRate = static_cast<DWORD>(Value);
  SendDcb(kBitRate);
  // A rate from -9 to 9 has no character time; the last one stays.
  if (TransThread != nullptr && FBitRate / 10 != 0) {
    Trans->HalfWaitTim.store(1000 / (FBitRate / 10) + 1);
  }
}

void TCustomCommX::SetCharSize(std::int32_t Value) {
  FCharSize = Value;
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  FDCB.ByteSize = static_cast<BYTE>(Value & 0xFF);
  SendDcb(kCharSize);
}

void TCustomCommX::SetParityBit(TCommParityBits Value) {
  FParityBit = Value;
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  switch (Value) {
    case cpbNone:
      FDCB.Parity = NOPARITY;
      break;
    case cpbOdd:
      FDCB.Parity = ODDPARITY;
      break;
    case cpbEven:
      FDCB.Parity = EVENPARITY;
      break;
    default:
      return;
  }
  SendDcb(kParity);
}

void TCustomCommX::SetStopBit(TCommStopBits Value) {
  FStopBit = Value;
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  switch (Value) {
    case csb1:
      FDCB.StopBits = ONESTOPBIT;
      break;
    case csb1p5:
      FDCB.StopBits = ONE5STOPBITS;
      break;
    case csb2:
      FDCB.StopBits = TWOSTOPBITS;
      break;
    default:
      return;
  }
  SendDcb(kStopBits);
}

void TCustomCommX::SetFlowCtrl(TCommFlowCtrls Value) {
  Trans->FlowCtrl.store(Value);
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD flags = 0;
  switch (Value) {
    case cfcRtsCts:
      flags = DCB_RTS_HANDSHAKE + DCB_CTS_FLOW + DCB_DTR_ENABLE;
      break;
    case cfcDtrDsr:
      flags = DCB_DTR_HANDSHAKE + DCB_DSR_FLOW + DCB_RTS_ENABLE;
      break;
    case cfcXonXoff:
      flags = DCB_OUT_XON_XOFF + DCB_IN_XON_XOFF + DCB_DTR_ENABLE + DCB_RTS_ENABLE;
      break;
    case cfcHalfHigh:
      // RTS rests low; the transmit thread raises it around each burst.
      flags = DCB_DTR_ENABLE;
      break;
    case cfcHalfLow:
    case cfcNone:
    default:
      flags = DCB_DTR_ENABLE + DCB_RTS_ENABLE;
      break;
  }
  FDCB.XonLim = static_cast<WORD>(FBufLenReceive / 4);
  FDCB.XoffLim = static_cast<WORD>(FBufLenReceive / 4);
  // Binary mode and parity checking always; every other flag is cleared.
  platform::SetDcbFlags(FDCB, flags | 3);
  SendDcb(kFlowCtrl);
}

void TCustomCommX::SetTimeOutTrans(std::int32_t Value) {
  FTimeOutTrans = Value;
  SetTimeOut();
}

void TCustomCommX::SetTimeOutReceive(std::int32_t Value) {
  FTimeOutReceive = Value;
  SetTimeOut();
}

void TCustomCommX::SetTimeOut() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  COMMTIMEOUTS timeouts{MAXDWORD, 0, static_cast<DWORD>(FTimeOutReceive), 0,
                        static_cast<DWORD>(FTimeOutTrans)};
  if (api_.SetCommTimeouts(FHandle, &timeouts) == FALSE) {
    throw ECommError(kTimeOut);
  }
}

void TCustomCommX::SetXonChar(char16_t Value) {
  FXonChar = Value;
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  FDCB.XonChar = static_cast<char>(static_cast<unsigned char>(Value & 0xFF));
  SendDcb(kXonChar);
}

void TCustomCommX::SetXoffChar(char16_t Value) {
  FXoffChar = Value;
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  FDCB.XoffChar = static_cast<char>(static_cast<unsigned char>(Value & 0xFF));
  SendDcb(kXoffChar);
}

void TCustomCommX::SetBufLenTrans(std::int32_t Value) {
  FBufLenTrans = Value;
  SetBufferLength();
}

void TCustomCommX::SetBufLenReceive(std::int32_t Value) {
  FBufLenReceive = Value;
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  SetBufferLength();
  SetFlowCtrl(Trans->FlowCtrl.load());  // the XON/XOFF limits follow the size
}

void TCustomCommX::SetBufferLength() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  if (api_.SetupComm(FHandle, static_cast<DWORD>(FBufLenReceive),
                     static_cast<DWORD>(FBufLenTrans)) == FALSE) {
    throw ECommError(kBuffer);
  }
}

// --- modem lines and break -------------------------------------------------

void TCustomCommX::SetRtsSignal(bool Signal) {
  if (FHandle != INVALID_HANDLE_VALUE) {
    api_.EscapeCommFunction(FHandle, Signal ? SETRTS : CLRRTS);
  }
}

void TCustomCommX::SetDtrSignal(bool Signal) {
  if (FHandle != INVALID_HANDLE_VALUE) {
    api_.EscapeCommFunction(FHandle, Signal ? SETDTR : CLRDTR);
  }
}

bool TCustomCommX::IsSignal(DWORD Signal) {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD status = 0;
  // A failed query says nothing about the lines.
  if (api_.GetCommModemStatus(FHandle, &status) == FALSE) {
    return false;
  }
  return (status & Signal) != 0;
}

bool TCustomCommX::IsCtsSignal() { return IsSignal(MS_CTS_ON); }
bool TCustomCommX::IsDsrSignal() { return IsSignal(MS_DSR_ON); }
bool TCustomCommX::IsRingSignal() { return IsSignal(MS_RING_ON); }
bool TCustomCommX::IsRlsdSignal() { return IsSignal(MS_RLSD_ON); }

void TCustomCommX::SendBreak() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  api_.SetCommBreak(FHandle);
  api_.Sleep(300);
  api_.ClearCommBreak(FHandle);
}

// --- delivery ----------------------------------------------------------------

void TCustomCommX::WndProc(platform::TMessage& Message) {
  // A worker may have queued its report just after the close that ended its
  // session looked: that report belongs to a port that is gone, even when
  // the same port is open again.
  if (Message.WParam != OpenCount) {
    Message.Result = 0;
    return;
  }
  switch (Message.Msg) {
    case WM_COMM_RECEIVE:
      ReceiveEvent();
      break;
    case WM_COMM_BREAK:
      BreakEvent();
      break;
    case WM_COMM_ERR:
      ErrEvent(static_cast<DWORD>(Message.LParam));
      break;
    default:
      Message.Result = 0;  // what the default window procedure makes of it
      break;
  }
}

// Handlers are copied before the call, so one may replace itself safely.
void TCustomCommX::ReceiveEvent() {
  if (FHandle == INVALID_HANDLE_VALUE || !FOnReceive) {
    return;
  }
  std::int32_t const n = GetReceiveLength();
  if (n != 0) {
    TCommReceiveEvent const handler = FOnReceive;
    handler(this, n);
  }
}

void TCustomCommX::BreakEvent() {
  if (FHandle != INVALID_HANDLE_VALUE && FOnBreak) {
    TCommBreakEvent const handler = FOnBreak;
    handler(this);
  }
}

void TCustomCommX::ErrEvent(DWORD ErrorWord) {
  if (FHandle != INVALID_HANDLE_VALUE && FOnError) {
    TCommErrEvent const handler = FOnError;
    handler(this, static_cast<std::int32_t>(ErrorWord));
  }
}

// --- reading -----------------------------------------------------------------

DWORD TakeLineErrors(platform::SerialApi& api, HANDLE port) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (api.ClearCommError(port, &errors, &stat) == FALSE) {
    return 0;  // no answer is no error; what the query left is rubbish
  }
  return errors & ERR_MASK;
}

void TCustomCommX::ReportReadError() {
  if (DWORD const errors = TakeLineErrors(api_, FHandle); errors != 0) {
    // Tagged with the session like the workers' reports, or WndProc would
    // take it for a closed session's after the first reopen.
    loop_.SendMessageW(FHWnd, WM_COMM_ERR, OpenCount, static_cast<LPARAM>(errors));
  }
}

std::int32_t TCustomCommX::ReceiveBlock(char16_t* Buf, std::int32_t MaxSize) {
  // One read record, so one read at a time; a negative size would overrun Buf.
  if (FHandle == INVALID_HANDLE_VALUE || ReceiveThread == nullptr || Buf == nullptr ||
      MaxSize < 0 || Reading) {
    return -1;
  }
  DWORD ReadSize = 0;
  if (api_.ReadFile(FHandle, Buf, static_cast<DWORD>(MaxSize), &ReadSize, &RecvOverLap) != FALSE) {
    return static_cast<std::int32_t>(ReadSize);
  }
  if (api_.GetLastError() != ERROR_IO_PENDING) {
    ReportReadError();
    return -1;
  }
  // Cleared however the wait ends, a handler's exception included.
  struct PendingRead {
    bool& flag;
    explicit PendingRead(bool& f) : flag(f) { flag = true; }
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;
    ~PendingRead() { flag = false; }
  } const pending(Reading);
  std::uint32_t const session = OpenCount;
  for (;;) {
    if (api_.GetOverlappedResult(FHandle, &RecvOverLap, &ReadSize, FALSE) != FALSE) {
      return static_cast<std::int32_t>(ReadSize);
    }
    if (api_.GetLastError() != ERROR_IO_INCOMPLETE) {
      ReportReadError();
      return -1;
    }
    loop_.ProcessMessages();
    api_.Sleep(1);
    // Closed (and perhaps opened again) by a handler meanwhile: the read
    // went with its port.
    if (FHandle == INVALID_HANDLE_VALUE || ReceiveThread == nullptr || OpenCount != session) {
      return -1;
    }
  }
}

std::int32_t TCustomCommX::ReceiveChar() {
  char16_t c = 0;
  if (ReceiveBlock(&c, 1) != 1) {
    return -1;
  }
  unsigned char byte = 0;
  std::memcpy(&byte, &c, 1);  // the byte lies where it was read: first in memory
  return byte;
}

std::int32_t TCustomCommX::GetReceiveLength() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return 0;
  }
  DWORD ErrorMask = 0;
  COMSTAT ComStat{};
  if (api_.ClearCommError(FHandle, &ErrorMask, &ComStat) == FALSE) {
    return 0;  // no count to be had; never the query's leftovers
  }
  return static_cast<std::int32_t>(
      std::min<DWORD>(ComStat.cbInQue, std::numeric_limits<std::int32_t>::max()));
}

void TCustomCommX::ClearReceiveBuf() {
  if (FHandle != INVALID_HANDLE_VALUE) {
    api_.PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR);
  }
}

// --- transmitting ------------------------------------------------------------

bool TCustomCommX::TransBlock(const void* Data, std::int32_t BufSize) {
  if (BufSize == 0) {
    return true;
  }
  if (BufSize < 0 || Data == nullptr) {
    return false;
  }
  // A size below 1 could never advance the chunking.
  std::int32_t const chunk = std::max<std::int32_t>(FBufLenTrans, 1);
  auto const* DatPtr = static_cast<const BYTE*>(Data);
  std::uint32_t const session = OpenCount;
  while (BufSize > 0) {
    // Closed, and perhaps opened again, by a handler run in the wait below:
    // the rest of the block belonged to that port, not to the next one.
    if (FHandle == INVALID_HANDLE_VALUE || TransThread == nullptr || OpenCount != session) {
      return false;
    }
    if (Trans->Blocks() >= kMaxBlocks) {
      loop_.ProcessMessages();
      api_.Sleep(1);
      continue;
    }
    std::int32_t const SendSize = std::min(BufSize, chunk);
    void* BufPtr = api_.GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(SendSize));
    if (BufPtr != nullptr) {
      std::memcpy(BufPtr, DatPtr, static_cast<std::size_t>(SendSize));
      Trans->Posted(SendSize);
      if (PostThreadMsg(TransThread->ThreadID(), TM_COMM_TRANS, static_cast<WPARAM>(SendSize),
                        reinterpret_cast<LPARAM>(BufPtr)) == FALSE) {
        // Nobody will free or count it down: take it back at once.
        api_.GlobalFree(BufPtr);
        Trans->Finished(SendSize);
        return false;
      }
    }
    BufSize -= SendSize;
    DatPtr += SendSize;
  }
  return true;
}

bool TCustomCommX::TransChar(char16_t c) { return TransBlock(&c, sizeof c); }

bool TCustomCommX::TransString(const std::string& s) {
  if (s.empty()) {
    return true;
  }
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  return TransBlock(s.data(), static_cast<std::int32_t>(s.size()));
}

void TCustomCommX::ClearTransBuf() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return;
  }
  if (TransThread == nullptr) {
    api_.PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    return;
  }
  // The transmit thread reports write errors without waiting for this
  // thread, so nothing here can be stuck behind a report.
  Trans->MsgClearFlg.store(true);
  do {
    {
      std::lock_guard lock(Trans->Critical1);
      api_.PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    }
    api_.Sleep(1);
  } while (Trans->Length() != 0);
  Trans->MsgClearFlg.store(false);
}

std::int32_t TCustomCommX::GetTransPending() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return -1;
  }
  // Held first: a block leaves the component's count only once the driver
  // has it, so no byte falls between the two.
  const std::int32_t held = GetTransLength();
  DWORD ErrorMask = 0;
  COMSTAT ComStat{};
  if (api_.ClearCommError(FHandle, &ErrorMask, &ComStat) == FALSE) {
    return -1;
  }
  if (held > 0) {
    return held;
  }
  return static_cast<std::int32_t>(
      std::min<DWORD>(ComStat.cbOutQue, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TCustomCommX::GetTransLength() {
  if (FHandle == INVALID_HANDLE_VALUE) {
    return 0;
  }
  return Trans->Length();
}
