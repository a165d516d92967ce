// The serial component's main loop on Qt's event loop: a worker's message is
// handed to the main thread as a queued call on a QObject that lives there,
// so component events interleave with clicks, timer ticks and message boxes.
#pragma once

#include <QObject>
#include <functional>
#include <utility>

#include "platform/MainLoop.h"

// Runs `dispatch` on its own thread when a queued call to Dispatch arrives.
class QtMainLoopReceiver final : public QObject {
  Q_OBJECT

 public:
  explicit QtMainLoopReceiver(std::function<void()> dispatch) : dispatch_(std::move(dispatch)) {}

 public slots:
  void Dispatch() { dispatch_(); }

 private:
  std::function<void()> dispatch_;
};

class QtMainLoop final : public platform::MainLoop {
 public:
  // Construct on the main (GUI) thread, after the QApplication.
  QtMainLoop();

  // Qt's pending events, then whatever the workers queued.
  void ProcessMessages() override;

 protected:
  void Wake() override;

 private:
  QtMainLoopReceiver receiver_;
};
