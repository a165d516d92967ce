/*
 * Events built on a mutex and a condition variable, and a locked table that maps integer ids to
 * shared objects. Find hands out its own shared_ptr, so callers use an object outside the table's
 * lock, even after Remove.
 */
#include "linux/Handles.h"

#include <chrono>
#include <utility>

namespace platform::linux_os {

void Event::Set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  if (manual_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::Wait(DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  const auto isSet = [this] { return signalled_; };
  if (milliseconds == INFINITE) {
    // The predicate is tested before sleeping, so an earlier Set is not missed and a spurious
    // wake-up is ignored.
    changed_.wait(lock, isSet);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet)) {
    return false;
  }
  // Still under the mutex, so two waiters cannot both take one Set.
  if (!manual_) {
    signalled_ = false;
  }
  return true;
}

void Event::Attach(std::weak_ptr<EventServer> server) {
  std::lock_guard lock(mutex_);
  server_ = std::move(server);
}

std::shared_ptr<EventServer> Event::Server() {
  std::lock_guard lock(mutex_);
  // Null once the server is destroyed or was detached.
  return server_.lock();
}

HANDLE HandleTable::Add(std::shared_ptr<HandleObject> object) {
  std::lock_guard lock(mutex_);
  // Multiples of four like Windows handles; far from both null and all-ones.
  const std::uintptr_t id = next_;
  next_ += 4;
  objects_.emplace(id, std::move(object));
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<HandleObject> HandleTable::Find(HANDLE handle) {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> HandleTable::Remove(HANDLE handle) {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == objects_.end()) {
    return nullptr;
  }
  // Moved out so that a last reference dies with the caller, after mutex_ is released.
  auto object = std::move(it->second);
  objects_.erase(it);
  return object;
}

}  // namespace platform::linux_os
