// SIGINT, SIGTERM and SIGHUP end a simulator cleanly: the handler only
// marks the request and wakes the main loop through a pipe, and the loop
// then unregisters the port on its way out. SIGPIPE is ignored, so a reader
// of our output that goes away cannot kill us before we clean up.
// One instance at a time; the old dispositions come back when it ends.
#pragma once

#include <csignal>
#include <cstddef>

namespace tools {

class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // False when the pipe or a handler could not be set up.
  bool ok() const { return ok_; }

  // Readable once a stop signal has arrived; for poll().
  int fd() const;

  // The signal that asked us to stop, 0 while none has.
  int caught() const;

 private:
  bool ok_ = false;
  std::size_t installed_ = 0;
  struct sigaction old_[4] = {};
};

}  // namespace tools
