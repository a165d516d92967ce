#include "frm_main_clock_call.h"

#include <thread>
#include <utility>

namespace {

// How soon the answer shows once it is in.
constexpr int kLookMs = 50;

}  // namespace

ClockCall::ClockCall() {
  look_.setInterval(kLookMs);
  QObject::connect(&look_, &QTimer::timeout, [this] { Look(); });
}

void ClockCall::Start(std::function<BOOL()> setting, std::function<void(bool set)> answered) {
  answered_ = std::move(answered);
  pending_ = true;
  slot_ = std::make_shared<Slot>();
  // Detached: a close while the password dialog is up must not wait for it.
  // It holds only the setting and its slot, never the window.
  std::thread([slot = slot_, setting = std::move(setting)] {
    bool set = false;
    try {
      set = setting() != FALSE;
    } catch (...) {
      // A setting that throws did not set the clock.
    }
    const std::lock_guard<std::mutex> lock(slot->mutex);
    slot->set = set;
  }).detach();
  look_.start();
}

void ClockCall::Look() {
  std::optional<bool> set;
  {
    const std::lock_guard<std::mutex> lock(slot_->mutex);
    set = slot_->set;
  }
  if (!set) {
    return;
  }
  look_.stop();
  pending_ = false;
  const auto answered = std::exchange(answered_, nullptr);
  answered(*set);
}
