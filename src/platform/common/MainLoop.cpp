/*
 * Carries messages from any thread to window methods on the thread that built the loop. Posted
 * messages and those sent from other threads share one queue; a dispatch takes an item out under
 * the lock, Run calls the method with the lock released, and Complete marks the item done and
 * wakes its sender. A send from the main thread skips the queue and calls the method directly.
 * StdMainLoop adds the waiting for new items, and DefaultMainLoop gives the process one loop to
 * share.
 */
#include "platform/MainLoop.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace platform {

class NotifyWindow {
 public:
  explicit NotifyWindow(WndMethod m) : method(std::move(m)) {}
  WndMethod method;
};

// Shared by the queue and a waiting sender, so it lives on after leaving the queue. `done` is read
// and written under mutex_.
struct MainLoop::Item {
  HWnd window;
  TMessage message;
  bool sent;  // a sender waits for it
  bool done = false;
};

MainLoop::MainLoop() : mainThread_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() {
  std::lock_guard lock(mutex_);
  for (auto& item : queue_) {
    item->done = true;
  }
  queue_.clear();
  done_.notify_all();
}

// The caller owns the window and gives it back through DeallocateHWnd.
HWnd MainLoop::AllocateHWnd(WndMethod method) { return new NotifyWindow(std::move(method)); }

void MainLoop::DeallocateHWnd(HWnd window) {
  if (window == nullptr) {
    return;
  }
  {
    // Queued items hold a bare pointer to the window, so they must go before the delete. Their
    // senders wake with the result as it stands, 0.
    std::lock_guard lock(mutex_);
    auto gone = std::remove_if(queue_.begin(), queue_.end(), [window](const auto& item) {
      if (item->window != window) {
        return false;
      }
      item->done = true;
      return true;
    });
    queue_.erase(gone, queue_.end());
  }
  done_.notify_all();
  delete window;
}

bool MainLoop::IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

// From another thread this blocks until the item is dispatched, so the main thread must not wait
// for such a sender without dispatching.
LRESULT MainLoop::SendMessageW(HWnd window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) {
    return 0;
  }
  if (IsMainThread()) {
    TMessage message{msg, wParam, lParam, 0};
    window->method(message);
    return message.Result;
  }
  auto item = std::make_shared<Item>(Item{window, {msg, wParam, lParam, 0}, true});
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(item);
  }
  // Called with mutex_ released: waiters hold wakeMutex_ while HasQueued takes mutex_, and the
  // opposite order here could deadlock.
  Wake();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return item->done; });
  return item->message.Result;
}

void MainLoop::PostMessageW(HWnd window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::make_shared<Item>(Item{window, {msg, wParam, lParam, 0}, false}));
  }
  Wake();
}

void MainLoop::Run(const std::shared_ptr<Item>& item) {
  // A handler that throws must still release its sender, or the sending
  // thread waits for ever.
  try {
    item->window->method(item->message);
  } catch (...) {
    Complete(item, item->message.Result);
    throw;
  }
  Complete(item, item->message.Result);
}

void MainLoop::Complete(const std::shared_ptr<Item>& item, LRESULT result) {
  {
    std::lock_guard lock(mutex_);
    item->message.Result = result;
    item->done = true;
  }
  done_.notify_all();
}

// Takes the window's posted items as well as its sent ones, in queue order, and goes on until none
// is left, including those queued meanwhile.
void MainLoop::DispatchSent(HWnd window) {
  for (;;) {
    std::shared_ptr<Item> item;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(queue_.begin(), queue_.end(),
                             [window](const auto& queued) { return queued->window == window; });
      if (it == queue_.end()) {
        return;
      }
      item = *it;
      queue_.erase(it);
    }
    Run(item);
  }
}

void MainLoop::DispatchQueued() {
  // Only what is queued now: a handler that sends to its own window from the
  // main thread calls directly, and whatever workers queue meanwhile waits
  // for the next round, so one round always ends.
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = queue_.size();
  }
  while (count-- > 0) {
    std::shared_ptr<Item> item;
    {
      std::lock_guard lock(mutex_);
      // A handler may have dispatched items itself or removed a window's, leaving fewer than were
      // counted.
      if (queue_.empty()) {
        return;
      }
      item = queue_.front();
      queue_.pop_front();
    }
    Run(item);
  }
}

bool MainLoop::HasQueued() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void MainLoop::ProcessMessages() { DispatchQueued(); }

void StdMainLoop::Wake() {
  {
    // Taking the lock keeps the notification from falling between a waiter's check of the queue
    // and its sleep, where it would be lost.
    std::lock_guard lock(wakeMutex_);
    ++wakes_;
  }
  wake_.notify_all();
}

bool StdMainLoop::WaitAndDispatch(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, timeout, [this] { return HasQueued(); });
  }
  bool const any = HasQueued();
  DispatchQueued();
  return any;
}

bool StdMainLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Dispatching comes before the checks, so even a zero timeout runs one round.
    DispatchQueued();
    if (done()) {
      return true;
    }
    auto const now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    // Short slices: `done` may turn true without any message arriving.
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(
        lock,
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)),
        [this] { return HasQueued(); });
  }
}

namespace {
std::atomic<MainLoop*> installedLoop{nullptr};
}  // namespace

MainLoop& DefaultMainLoop() {
  if (MainLoop* loop = installedLoop.load()) {
    return *loop;
  }
  // Built on first need, which makes the thread calling then its main thread.
  static StdMainLoop fallback;
  MainLoop* expected = nullptr;
  // Installs the fallback only if the pointer is still null, so a loop set meanwhile wins.
  installedLoop.compare_exchange_strong(expected, &fallback);
  return *installedLoop.load();
}

// Takes no ownership: the loop must outlive its use here. Null brings the fallback back at the
// next DefaultMainLoop.
void SetDefaultMainLoop(MainLoop* loop) { installedLoop.store(loop); }

}  // namespace platform
