#include "frm_main_clock_call.h"

#include <QMetaObject>
#include <thread>
#include <utility>

ClockCall::ClockCall() : link_(std::make_shared<Link>()), receiver_(std::make_unique<QObject>()) {
  link_->receiver = receiver_.get();
}

ClockCall::~ClockCall() {
  // After this the thread posts nothing: the receiver and its queue go.
  const std::lock_guard<std::mutex> lock(link_->mutex);
  link_->receiver = nullptr;
}

void ClockCall::Start(std::function<BOOL()> setting, std::function<void(bool set)> answered) {
  pending_ = true;
  auto done = [this, answered = std::move(answered)](bool set) {
    pending_ = false;
    answered(set);
  };
  // Detached: a close while the password dialog is up must not wait for it.
  std::thread([link = link_, setting = std::move(setting), done = std::move(done)] {
    bool set = false;
    try {
      set = setting() != FALSE;
    } catch (...) {
      // A setting that throws did not set the clock.
    }
    const std::lock_guard<std::mutex> lock(link->mutex);
    if (link->receiver != nullptr) {
      QMetaObject::invokeMethod(
          link->receiver, [done, set] { done(set); }, Qt::QueuedConnection);
    }
  }).detach();
}
