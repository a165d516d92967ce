// The component's two worker threads, one pair for each open port. The
// transmit thread writes the blocks the owner posts to it and posts its
// error reports back; the receive thread waits for line events and reports
// each to the owner's thread by a blocking send. How PortClose ends both,
// and why the receive thread may be left to end on its own: WorkerLink.h.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "CommX.h"
#include "WorkerLink.h"

// --- transmit thread ---------------------------------------------------------

TCommTransThread::TCommTransThread(std::shared_ptr<TTransQueue> queue, HANDLE Handle,
                                   platform::HWnd Window, platform::SerialApi& api,
                                   platform::MainLoop& loop, std::uint32_t session)
    : Queue(std::move(queue)),
      CommHandle(Handle),
      CommWindow(Window),
      Session(session),
      Api(api),
      Loop(loop),
      Link(std::make_shared<TWorkerLink>()) {}

void TCommTransThread::Execute() {
  HANDLE const WriteHandle = Api.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED Overlap{};
  Overlap.hEvent = WriteHandle;
  TThreadMsg Msg{};

  do {
    bool HalfCtrlFlg = false;
    WaitThreadMessage();
    while (PeekThreadMessage(Msg)) {
      if (Msg.Msg != TM_COMM_TRANS) {
        continue;  // TM_COMM_END only had to end the wait
      }
      if (!Queue->MsgClearFlg.load() && !Terminated()) {
        auto DataSize = static_cast<DWORD>(Msg.wParam);
        const auto* DataPtr = reinterpret_cast<const BYTE*>(Msg.lParam);
        if (!HalfCtrlFlg) {
          HalfCtrlFlg = true;
          HalfCtrlStart();
        }
        while (!Queue->MsgClearFlg.load() && !Terminated()) {
          Api.ResetEvent(WriteHandle);
          DWORD TransSize = 0;
          BOOL Rslt = FALSE;
          DWORD error = ERROR_SUCCESS;
          {
            std::lock_guard lock(Queue->Critical1);
            Rslt = Api.WriteFile(CommHandle, DataPtr, DataSize, &TransSize, &Overlap);
            if (Rslt == FALSE) {
              error = Api.GetLastError();
            }
          }
          if (Rslt != FALSE) {
            break;
          }
          if (error != ERROR_IO_PENDING) {
            ReportError();  // failed at once: not retried
            break;
          }
          // Only the port's write time-out bounds this wait.
          Api.WaitForSingleObject(WriteHandle, INFINITE);
          if (Api.GetOverlappedResult(CommHandle, &Overlap, &TransSize, FALSE) != FALSE) {
            break;
          }
          ReportError();
          // Resume only when part of the block went out; a write that moved
          // nothing would fail the same way again, for ever.
          if (TransSize == 0 || TransSize >= DataSize) {
            break;
          }
          DataPtr += TransSize;
          DataSize -= TransSize;
        }
      }
      FinishBlock(Msg);
    }
    if (HalfCtrlFlg) {
      HalfCtrlEnd();
    }
  } while (!Terminated());

  // Nothing can be queued any more; whatever still was is given back.
  for (const TThreadMsg& rest : CloseMessageQueue()) {
    if (rest.Msg == TM_COMM_TRANS) {
      FinishBlock(rest);
    }
  }
  Link->MarkDone();

  Api.Sleep(100);
  Api.CloseHandle(WriteHandle);
  FreeOnTerminate = true;
}

void TCommTransThread::FinishBlock(const TThreadMsg& Msg) {
  Api.GlobalFree(reinterpret_cast<LPVOID>(Msg.lParam));
  Queue->Finished(static_cast<std::int64_t>(Msg.wParam));
}

// Posted, not sent: a blocking report could wait for a main thread that is
// itself waiting for this thread (ClearTransBuf, PortClose).
void TCommTransThread::ReportError() {
  if (DWORD const errors = TakeLineErrors(Api, CommHandle); errors != 0) {
    Loop.PostMessageW(CommWindow, WM_COMM_ERR, Session, static_cast<LPARAM>(errors));
  }
}

namespace {
// A negative settle time (from a negative bit rate) is no time at all.
DWORD SettleTime(std::int32_t milliseconds) {
  return static_cast<DWORD>(std::max<std::int32_t>(milliseconds, 0));
}
}  // namespace

void TCommTransThread::HalfCtrlStart() {
  switch (Queue->FlowCtrl.load()) {
    case cfcHalfHigh:
      Api.Sleep(50);
      Api.EscapeCommFunction(CommHandle, SETRTS);
      Api.Sleep(SettleTime(Queue->HalfWaitTim.load()));
      break;
    case cfcHalfLow:
      Api.Sleep(50);
      Api.EscapeCommFunction(CommHandle, CLRRTS);
      Api.Sleep(SettleTime(Queue->HalfWaitTim.load()));
      break;
    default:
      break;
  }
}

void TCommTransThread::HalfCtrlEnd() {
  switch (Queue->FlowCtrl.load()) {
    case cfcHalfHigh:
      Api.Sleep(SettleTime(Queue->HalfWaitTim.load()));
      Api.EscapeCommFunction(CommHandle, CLRRTS);
      break;
    case cfcHalfLow:
      Api.Sleep(SettleTime(Queue->HalfWaitTim.load()));
      Api.EscapeCommFunction(CommHandle, SETRTS);
      break;
    default:
      break;
  }
}

// --- receive thread ----------------------------------------------------------

TCommReceiveThread::TCommReceiveThread(HANDLE Handle, platform::HWnd Window,
                                       platform::SerialApi& api, platform::MainLoop& loop,
                                       std::uint32_t session)
    : CommHandle(Handle),
      CommWindow(Window),
      Session(session),
      Api(api),
      Loop(loop),
      Link(std::make_shared<TWorkerLink>()) {}

void TCommReceiveThread::Report(UINT Msg, LPARAM lParam) {
  {
    std::lock_guard lock(Link->Lock);
    if (Link->Closing) {
      return;
    }
    Link->InSend = true;
  }
  Loop.SendMessageW(CommWindow, Msg, Session, lParam);
  std::lock_guard lock(Link->Lock);
  Link->InSend = false;
}

void TCommReceiveThread::Execute() {
  HANDLE const Exit = Api.CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ExitHandle.store(Exit);
  {
    std::lock_guard lock(Link->Lock);
    Link->ExitHandle = Exit;
    if (Link->Closing) {
      Api.SetEvent(Exit);
    }
  }
  OVERLAPPED EvOverLap{};
  EvOverLap.hEvent = Exit;
  DWORD EventMask = 0;
  bool waitStarted = false;  // a line-event wait may still be running

  for (;;) {
    EventMask = 0;
    BOOL started = FALSE;
    {
      // Starting a wait resets its event, the close's wake-up among them:
      // Closing in WorkerLink.h.
      std::lock_guard lock(Link->Lock);
      if (Link->Closing) {
        break;
      }
      started = Api.WaitCommEvent(CommHandle, &EventMask, &EvOverLap);
      if (started == FALSE) {
        waitStarted = Api.GetLastError() == ERROR_IO_PENDING;
      }
    }
    if (started == FALSE) {
      Api.WaitForSingleObject(Exit, INFINITE);
    } else {
      // Done at once, yet the event was set too; left set it would end the
      // next wait before its event word is written.
      Api.ResetEvent(Exit);
      waitStarted = false;
    }
    if (Terminated()) {
      break;
    }
    waitStarted = false;
    if (DWORD const errors = TakeLineErrors(Api, CommHandle); errors != 0) {
      Report(WM_COMM_ERR, static_cast<LPARAM>(errors));
    }
    if ((EventMask & EV_BREAK) != 0) {
      Report(WM_COMM_BREAK, static_cast<LPARAM>(EventMask));
    }
    if ((EventMask & EV_RXCHAR) != 0) {
      Report(WM_COMM_RECEIVE, 0);
    }
    if (Terminated()) {
      break;
    }
  }

  {
    std::lock_guard lock(Link->Lock);
    Link->ExitHandle = nullptr;
    if (!Link->Released) {  // else the close made this last call: WorkerLink.h
      Api.SetCommMask(CommHandle, 0);
      // The emptied mask ends a running wait; it writes EventMask and
      // EvOverLap, which live on this stack, so see it through.
      if (waitStarted) {
        DWORD ignored = 0;
        Api.GetOverlappedResult(CommHandle, &EvOverLap, &ignored, TRUE);
      }
    }
  }
  Link->MarkDone();

  Api.Sleep(100);
  Api.CloseHandle(Exit);
  ExitHandle.store(nullptr);
  FreeOnTerminate = true;
}
