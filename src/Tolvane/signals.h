// The ends that come as signals: a logout, `systemctl stop`, `kill`, a
// closed terminal, Ctrl+C. Each closes the window as its close button does,
// so that the close handler runs (the relay's OFF, Com1 closed).
#pragma once

class QWidget;

// SIGTERM, SIGHUP and SIGINT close `window` from the event loop, never from
// the signal handler. Further ones within 2 s of the first are the same end
// told twice and change nothing; one that comes later, while the window is
// still busy or the close still runs, ends the program at once. A signal
// that was ignored when the program started (nohup) stays ignored.
void CloseOnSignals(QWidget& window);
