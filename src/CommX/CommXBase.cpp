/*
 * Keeps the owner lists of components and gives each worker thread a message queue that other
 * threads reach by thread ID. A process-wide registry maps IDs to queues: the thread's constructor
 * enters its queue, its destructor takes it out, and a post looks it up in between. The run itself
 * is detached, so a shared count of runs, not a join, tells when workers have ended.
 */
#include "CommXBase.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// --- TComponent --------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner)
    : FOwner(AOwner), FDesigning(AOwner != nullptr && AOwner->Designing()) {
  if (FOwner != nullptr) {
    FOwner->FComponents.push_back(this);
  }
}

TComponent::~TComponent() {
  while (!FComponents.empty()) {
    // The child's destructor takes itself off the list.
    delete FComponents.back();
  }
  if (FOwner != nullptr) {
    auto& list = FOwner->FComponents;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// --- thread message queues -----------------------------------------------

class TThreadQueue {
 public:
  bool Post(const TThreadMsg& Msg) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        return false;
      }
      items_.push_back(Msg);
      unseen_ = true;
    }
    arrived_.notify_all();
    return true;
  }

  void Wait() {
    std::unique_lock lock(mutex_);
    // Waits for the flag, not for a non-empty queue, so the caller must peek until false before
    // waiting again. With two messages posted and one peeked, the next wait blocks until a third
    // post although one message is still queued.
    arrived_.wait(lock, [this] { return unseen_; });
    unseen_ = false;
  }

  bool Peek(TThreadMsg& Msg) {
    std::lock_guard lock(mutex_);
    unseen_ = false;
    if (items_.empty()) {
      return false;
    }
    Msg = items_.front();
    items_.pop_front();
    return true;
  }

  std::vector<TThreadMsg> Close() {
    std::lock_guard lock(mutex_);
    // Set under the lock that Post takes, so a message is either in the returned list or refused
    // to its poster, and exactly one side has to free what lParam points to.
    closed_ = true;
    std::vector<TThreadMsg> rest(items_.begin(), items_.end());
    items_.clear();
    return rest;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<TThreadMsg> items_;
  bool unseen_ = false;  // a message came after the last look
  bool closed_ = false;
};

namespace {

std::atomic<std::size_t> running{0};

struct Registry {
  std::mutex mutex;
  std::map<DWORD, std::weak_ptr<TThreadQueue>> queues;
  DWORD nextId = 1;
};

// Never destroyed: a worker that releases itself may still be leaving while
// the program's statics go away.
Registry& Threads() {
  static auto* registry = new Registry;
  return *registry;
}

}  // namespace

BOOL PostThreadMsg(DWORD ThreadID, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TThreadQueue> queue;
  {
    auto& registry = Threads();
    std::lock_guard lock(registry.mutex);
    auto it = registry.queues.find(ThreadID);
    if (it != registry.queues.end()) {
      // The strong reference keeps the queue alive through the post even if the thread object is
      // destroyed meanwhile; the registry's own reference is weak.
      queue = it->second.lock();
    }
  }
  return queue && queue->Post(TThreadMsg{Msg, wParam, lParam}) ? TRUE : FALSE;
}

// --- TThread -----------------------------------------------------------------

TThread::TThread() : FQueue(std::make_shared<TThreadQueue>()) {
  auto& registry = Threads();
  std::lock_guard lock(registry.mutex);
  // Zero is never an ID; skip it when the counter wraps.
  do {
    FThreadID = registry.nextId++;
  } while (FThreadID == 0 || registry.queues.count(FThreadID) != 0);
  registry.queues[FThreadID] = FQueue;
}

TThread::~TThread() {
  auto& registry = Threads();
  std::lock_guard lock(registry.mutex);
  registry.queues.erase(FThreadID);
}

void TThread::Resume() {
  if (FStarted) {
    return;
  }
  // Counted before the start: a short run could otherwise subtract first and wrap the unsigned
  // count below zero.
  running.fetch_add(1);
  try {
    std::thread(&TThread::Run, this).detach();
  } catch (...) {
    running.fetch_sub(1);
    throw;
  }
  FStarted = true;
}

std::size_t TThread::RunningCount() { return running.load(); }

void TThread::Run(TThread* Self) {
  Self->Execute();
  if (Self->FreeOnTerminate) {
    delete Self;
  }
  // Comes after the delete and uses no member, so a count of zero means self-deleting threads have
  // finished their destructors too.
  running.fetch_sub(1);
}

void TThread::WaitThreadMessage() { FQueue->Wait(); }

bool TThread::PeekThreadMessage(TThreadMsg& Msg) { return FQueue->Peek(Msg); }

std::vector<TThreadMsg> TThread::CloseMessageQueue() { return FQueue->Close(); }
