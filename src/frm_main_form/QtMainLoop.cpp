#include "QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

QtMainLoop::QtMainLoop() : receiver_([this] { DispatchQueued(); }) {}

void QtMainLoop::ProcessMessages() {
  QCoreApplication::processEvents();
  DispatchQueued();
}

void QtMainLoop::Wake() {
  // Called on worker threads: a queued call is an event posted to the main
  // thread, the one thread-safe way in. Surplus wakes are harmless, each
  // round handles only what is queued by then.
  QMetaObject::invokeMethod(&receiver_, "Dispatch", Qt::QueuedConnection);
}
