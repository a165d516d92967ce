// The hand-back at close between PortClose (main thread) and one worker
// thread. The close must not close the port while a worker still uses it,
// so it waits for each worker to say it is done. The transmit thread only
// posts to the main thread and can always be waited for. The receive thread
// reports by blocking sends, and the close may be running inside the very
// handler one of them called: waiting for that thread would never end. So
// a receive thread caught in a report is released instead: the close makes
// its last call on the port (emptying the event mask) and does not wait.
//
// Held by the thread and by the component (shared), it outlives both the
// thread object and the component's reference to it. Every field is under
// Lock; Changed tells of Done.
//
// field      set by                 waited for / read by        what it guarantees
//
// Closing    PortClose              the receive thread, before  no report is sent once the
//                                   each report, and before     close has looked, and no wait
//                                   each wait start in the      starts that would reset the
//                                   same hold of Lock           close's wake-up unseen
//
// InSend     the receive thread,    PortClose                   true: the thread waits for the
//            around each report                                 main thread, so the close must
//                                                               not wait for it
//
// Released   PortClose: InSend as   the receive thread at its   the thread's last call on the
//            it found it            end                         port is made once, by the
//                                                               close when set
//
// Done       each worker, last      PortClose (WaitDone), but   the worker no longer touches
//                                   not for a released thread   the port or the component
//
// ExitHandle the receive thread,    PortClose sets the event    the close's wake-up never
//            for the length of its  when not null; the thread   reaches a closed event, nor is
//            run                    sets it itself if Closing   lost before the run begins
//
// The receive thread's public ExitHandle is the same event; only this copy
// is read by the close, under Lock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/win32.h"

struct TWorkerLink {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Closing = false;
  bool InSend = false;
  bool Released = false;
  bool Done = false;
  HANDLE ExitHandle = nullptr;

  void MarkDone() {
    {
      std::lock_guard lock(Lock);
      Done = true;
    }
    Changed.notify_all();
  }

  void WaitDone() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return Done; });
  }
};
