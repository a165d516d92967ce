// The ends that come as signals: a logout, `systemctl stop`, `kill`, a
// closed terminal, Ctrl+C. Each closes the window as its close button does,
// so that the close handler runs (the relay's OFF, Com1 closed).
#pragma once

class QWidget;

// SIGTERM, SIGHUP and SIGINT close `window` from the event loop, never from
// the signal handler. A second one while the first waits for a busy window,
// or while the close runs, ends the program at once. A signal that was
// ignored when the program started (nohup) stays ignored.
void CloseOnSignals(QWidget& window);
