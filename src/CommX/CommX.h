// The serial port component: one COM port opened for overlapped I/O, its
// line settings, a transmit and a receive worker thread while it is open,
// and a hidden notification window through which the workers reach the
// main thread. Every public operation and every event runs on the thread
// that created the component.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "CommXBase.h"
#include "CommXTransQueue.h"
#include "platform/MainLoop.h"
#include "platform/SerialApi.h"
#include "platform/win32.h"

enum class TCommParityBits : std::uint8_t { cpbNone = 0, cpbOdd = 1, cpbEven = 2 };
using enum TCommParityBits;

enum class TCommStopBits : std::uint8_t { csb1 = 0, csb1p5 = 1, csb2 = 2 };
using enum TCommStopBits;

using TCommReceiveEvent = std::function<void(TObject* Sender, std::int32_t ReceiveSize)>;
using TCommBreakEvent = std::function<void(TObject* Sender)>;
using TCommErrEvent = std::function<void(TObject* Sender, std::int32_t ErrorState)>;

// Carries only its (UTF-8) message.
class ECommError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr DWORD ERR_MASK = 0x0E;
inline constexpr DWORD EV_MASK = 0xC1;

inline constexpr UINT WM_COMM_RECEIVE = 0x500;
inline constexpr UINT WM_COMM_BREAK = 0x501;
inline constexpr UINT WM_COMM_ERR = 0x502;

inline constexpr UINT TM_COMM_TRANS = 0x500;
inline constexpr UINT TM_COMM_END = 0x501;

inline constexpr DWORD DCB_CTS_FLOW = 0x0004;
inline constexpr DWORD DCB_DSR_FLOW = 0x0008;
inline constexpr DWORD DCB_DTR_ENABLE = 0x0010;
inline constexpr DWORD DCB_DTR_HANDSHAKE = 0x0020;
inline constexpr DWORD DCB_OUT_XON_XOFF = 0x0100;
inline constexpr DWORD DCB_IN_XON_XOFF = 0x0200;
inline constexpr DWORD DCB_RTS_ENABLE = 0x1000;
inline constexpr DWORD DCB_RTS_HANDSHAKE = 0x2000;

// Takes the port's pending line errors (the driver clears them) and keeps
// those in ERR_MASK, the ones the component reports; 0 when the port gives
// no answer. Each caller reports them its own way: the receive thread by a
// blocking send, the transmit thread by a post, a read from the main thread
// straight to its own window.
DWORD TakeLineErrors(platform::SerialApi& api, HANDLE port);

struct TWorkerLink;

class TCommTransThread : public TThread {
 public:
  TCommTransThread(std::shared_ptr<TTransQueue> queue, HANDLE Handle, platform::HWnd Window,
                   platform::SerialApi& api, platform::MainLoop& loop, std::uint32_t session);
  // Its hand-back at close: WorkerLink.h.
  [[nodiscard]] const std::shared_ptr<TWorkerLink>& link() const { return Link; }

 protected:
  void Execute() override;

 private:
  void HalfCtrlStart();
  void HalfCtrlEnd();
  void ReportError();
  void FinishBlock(const TThreadMsg& Msg);

  const std::shared_ptr<TTransQueue> Queue;
  HANDLE CommHandle;
  platform::HWnd CommWindow;
  const std::uint32_t Session;  // as the receive thread's
  platform::SerialApi& Api;
  platform::MainLoop& Loop;
  std::shared_ptr<TWorkerLink> Link;
};

class TCommReceiveThread : public TThread {
 public:
  TCommReceiveThread(HANDLE Handle, platform::HWnd Window, platform::SerialApi& api,
                     platform::MainLoop& loop, std::uint32_t session);
  [[nodiscard]] const std::shared_ptr<TWorkerLink>& link() const { return Link; }

 protected:
  void Execute() override;

 private:
  void Report(UINT Msg, LPARAM lParam);

  HANDLE CommHandle;
  platform::HWnd CommWindow;
  // The port's session: its reports carry it, so that one that arrives
  // after a close and a new open is known as stale.
  const std::uint32_t Session;

 public:
  std::atomic<HANDLE> ExitHandle{nullptr};  // written by the run itself

 private:
  platform::SerialApi& Api;
  platform::MainLoop& Loop;
  std::shared_ptr<TWorkerLink> Link;
};

class TCustomCommX : public TComponent {
 public:
  explicit TCustomCommX(TComponent* AOwner, platform::SerialApi& api = platform::DefaultSerialApi(),
                        platform::MainLoop& loop = platform::DefaultMainLoop());
  ~TCustomCommX() override;

  void PortOpen();
  void PortClose();

  virtual bool TransBlock(const void* Data, std::int32_t BufSize);
  virtual std::int32_t ReceiveBlock(char16_t* Buf, std::int32_t MaxSize);

  bool TransChar(char16_t c);
  bool TransString(const std::string& s);
  void ClearTransBuf();
  std::int32_t GetTransLength();
  // What is still to leave: the component's own bytes (a block counts until
  // its write has completed), else the driver's output queue; 0 once all
  // is out of both. -1 when the port is closed or the device went away,
  // since nothing will leave any more.
  std::int32_t GetTransPending();

  std::int32_t ReceiveChar();
  void ClearReceiveBuf();
  std::int32_t GetReceiveLength();

  void SetRtsSignal(bool Signal);
  void SetDtrSignal(bool Signal);
  bool IsCtsSignal();
  bool IsDsrSignal();
  bool IsRingSignal();
  bool IsRlsdSignal();
  void SendBreak();

 protected:
  // Properties; TCommX publishes them.
  [[nodiscard]] std::int32_t PortNo() const { return FPortNo; }
  void SetPortNo(std::int32_t Value);
  [[nodiscard]] std::int32_t BitRate() const { return FBitRate; }
  void SetBitRate(std::int32_t Value);
  [[nodiscard]] std::int32_t CharSize() const { return FCharSize; }
  void SetCharSize(std::int32_t Value);
  [[nodiscard]] TCommParityBits ParityBit() const { return FParityBit; }
  void SetParityBit(TCommParityBits Value);
  [[nodiscard]] TCommStopBits StopBit() const { return FStopBit; }
  void SetStopBit(TCommStopBits Value);
  [[nodiscard]] TCommFlowCtrls FlowCtrl() const { return Trans->FlowCtrl.load(); }
  void SetFlowCtrl(TCommFlowCtrls Value);
  [[nodiscard]] std::int32_t TimeOutTrans() const { return FTimeOutTrans; }
  void SetTimeOutTrans(std::int32_t Value);
  [[nodiscard]] std::int32_t TimeOutReceive() const { return FTimeOutReceive; }
  void SetTimeOutReceive(std::int32_t Value);
  [[nodiscard]] char16_t XonChar() const { return FXonChar; }
  void SetXonChar(char16_t Value);
  [[nodiscard]] char16_t XoffChar() const { return FXoffChar; }
  void SetXoffChar(char16_t Value);
  [[nodiscard]] std::int32_t BufLenTrans() const { return FBufLenTrans; }
  void SetBufLenTrans(std::int32_t Value);
  [[nodiscard]] std::int32_t BufLenReceive() const { return FBufLenReceive; }
  void SetBufLenReceive(std::int32_t Value);
  [[nodiscard]] HANDLE Handle() const { return FHandle; }
  [[nodiscard]] const TCommReceiveEvent& OnReceive() const { return FOnReceive; }
  void SetOnReceive(TCommReceiveEvent Value) { FOnReceive = std::move(Value); }
  [[nodiscard]] const TCommBreakEvent& OnBreak() const { return FOnBreak; }
  void SetOnBreak(TCommBreakEvent Value) { FOnBreak = std::move(Value); }
  [[nodiscard]] const TCommErrEvent& OnError() const { return FOnError; }
  void SetOnError(TCommErrEvent Value) { FOnError = std::move(Value); }

 private:
  void ThreadCreate();
  void SetTimeOut();
  void SetBufferLength();
  bool IsSignal(DWORD Signal);
  void WndProc(platform::TMessage& Message);
  void ReceiveEvent();
  void BreakEvent();
  void ErrEvent(DWORD ErrorWord);
  void SendDcb(const char* Message);
  void ReportReadError();

  platform::HWnd FHWnd = nullptr;
  TCommReceiveEvent FOnReceive;
  TCommBreakEvent FOnBreak;
  TCommErrEvent FOnError;
  TCommTransThread* TransThread = nullptr;
  TCommReceiveThread* ReceiveThread = nullptr;
  // Shared with each transmit thread, for the component's life.
  const std::shared_ptr<TTransQueue> Trans = std::make_shared<TTransQueue>();

 protected:
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  std::int32_t FPortNo = 1;
  std::int32_t FBitRate = 9600;
  std::int32_t FCharSize = 8;
  TCommParityBits FParityBit = cpbNone;
  TCommStopBits FStopBit = csb1;
  std::int32_t FTimeOutTrans = 3000;
  std::int32_t FTimeOutReceive = 3000;
  char16_t FXonChar = 17;
  char16_t FXoffChar = 19;
  std::int32_t FBufLenTrans = 2048;
  std::int32_t FBufLenReceive = 2048;
  DCB FDCB{};
  HANDLE ReadHandle = nullptr;
  OVERLAPPED RecvOverLap{};

 private:
  platform::SerialApi& api_;
  platform::MainLoop& loop_;
  // Each worker's hand-back at close: WorkerLink.h.
  std::shared_ptr<TWorkerLink> TransLink;
  std::shared_ptr<TWorkerLink> ReceiveLink;
  // Closes so far, the port's session: a read or a send that outlived its
  // port sees it change, and the workers' reports carry it.
  std::uint32_t OpenCount = 0;
  bool Reading = false;  // a ReceiveBlock read is pending further up the stack
};

class TCommX : public TCustomCommX {
 public:
  using TCustomCommX::TCustomCommX;

  using TCustomCommX::BitRate;
  using TCustomCommX::BufLenReceive;
  using TCustomCommX::BufLenTrans;
  using TCustomCommX::CharSize;
  using TCustomCommX::FlowCtrl;
  using TCustomCommX::Handle;
  using TCustomCommX::OnBreak;
  using TCustomCommX::OnError;
  using TCustomCommX::OnReceive;
  using TCustomCommX::ParityBit;
  using TCustomCommX::PortNo;
  using TCustomCommX::SetBitRate;
  using TCustomCommX::SetBufLenReceive;
  using TCustomCommX::SetBufLenTrans;
  using TCustomCommX::SetCharSize;
  using TCustomCommX::SetFlowCtrl;
  using TCustomCommX::SetOnBreak;
  using TCustomCommX::SetOnError;
  using TCustomCommX::SetOnReceive;
  using TCustomCommX::SetParityBit;
  using TCustomCommX::SetPortNo;
  using TCustomCommX::SetStopBit;
  using TCustomCommX::SetTimeOutReceive;
  using TCustomCommX::SetTimeOutTrans;
  using TCustomCommX::SetXoffChar;
  using TCustomCommX::SetXonChar;
  using TCustomCommX::StopBit;
  using TCustomCommX::TimeOutReceive;
  using TCustomCommX::TimeOutTrans;
  using TCustomCommX::XoffChar;
  using TCustomCommX::XonChar;
};
