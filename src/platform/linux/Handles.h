// Handles of the Linux driver: ports and events share one table of ids that
// are never reused, so a closed or made-up HANDLE is looked up and fails
// instead of reaching freed memory. An event also knows the port whose wait
// it ends (EventServer), so that its waiter can serve the port; when it may
// is written down in ServingWaiter.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/win32.h"

namespace platform::linux_os {

class HandleObject {
 public:
  HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;
  virtual ~HandleObject() = default;
};

class Event;

// What an operation pending on an event can do for the thread that waits for
// that event: the port's own input work, so that no other thread has to wake
// for it and hand over.
class EventServer {
 public:
  virtual ~EventServer() = default;
  // Waits like Event::Wait while doing that work; nullopt when it cannot
  // serve this wait (the caller then waits the plain way).
  virtual std::optional<bool> Serve(Event& event, DWORD milliseconds) = 0;
  // The event was set from outside: a thread serving it must look.
  virtual void Nudge() = 0;
};

// A Win32 event: manual or auto reset.
class Event final : public HandleObject {
 public:
  Event(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}

  void Set();
  void Reset();
  // True when the event was (or became) signalled within `milliseconds`;
  // an auto-reset event is reset for the one waiter it releases.
  bool Wait(DWORD milliseconds);

  // The server of the operation pending on this event, if any.
  void Attach(std::weak_ptr<EventServer> server);
  std::shared_ptr<EventServer> Server();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const bool manual_;
  bool signalled_;  // under mutex_; written by any thread that sets, resets or is released
  std::weak_ptr<EventServer> server_;  // under mutex_; set and cleared by the port
};

class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<HandleObject> object);
  std::shared_ptr<HandleObject> Find(HANDLE handle);
  // Takes the handle out of the table; the object lives on while calls still hold it.
  std::shared_ptr<HandleObject> Remove(HANDLE handle);

  template <class T>
  std::shared_ptr<T> Get(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(Find(handle));
  }

 private:
  std::mutex mutex_;
  // Both under mutex_, written by whichever thread creates or closes a handle.
  std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> objects_;
  std::uintptr_t next_ = 0x1000;
};

}  // namespace platform::linux_os
