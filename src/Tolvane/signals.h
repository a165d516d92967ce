// The ends that come as signals: a logout, `systemctl stop`, `kill`, a
// closed terminal, Ctrl+C. Each closes the window as its close button does,
// so that the close handler runs (the relay's OFF, Com1 closed).
#pragma once

#include <cstdint>
#include <functional>

class QWidget;

// SIGTERM, SIGHUP and SIGINT close `window` from the event loop, never from
// the signal handler. Further ones within 2 s of the first are the same end
// told twice and change nothing; one that comes later, while the window is
// still busy or the close still runs, forces the end: what OnForcedEnd gave
// runs first, for at most kForcedEndGraceMs, and the program then ends by
// that signal. A signal that was ignored when the program started (nohup)
// stays ignored.
void CloseOnSignals(QWidget& window);

inline constexpr std::uint32_t kForcedEndGraceMs = 1000;

// What a forced end does before the program ends, on a thread of its own
// (the window's is stuck); empty for nothing. Setting it waits for a call
// of the one before that is under way.
void OnForcedEnd(std::function<void()> lastWords);

// Whether a closing signal has come: handlers that hold the window's thread
// (the relay's cycling) stop at it.
bool CloseRequested();

// Sleeps `milliseconds`, or less when a closing signal comes meanwhile.
void SleepUnlessClosing(std::uint32_t milliseconds);

// A write to a closed pipe (`Tolvane | head`) fails with EPIPE instead of
// ending the program: the run goes on and closes as it would have.
void IgnoreBrokenPipes();
