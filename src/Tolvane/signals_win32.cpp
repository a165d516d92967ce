// Windows sends a window program no such signals: a logout or a shutdown
// closes the window through its own messages.
#include <chrono>
#include <thread>

#include "signals.h"

void CloseOnSignals(QWidget& /*window*/) {}

void OnForcedEnd(std::function<void()> /*lastWords*/) {}

bool CloseRequested() { return false; }

void SleepUnlessClosing(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void IgnoreBrokenPipes() {}
