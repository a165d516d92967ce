// The device end of a pseudo-terminal: we hold the master, the program
// opens the slave as its serial port. The slave is put in raw mode once, so
// nothing on the way is translated.
//
// Nobody holding the slave open is what a serial device sees when the port
// is closed: what it sends is lost. The kernel would instead keep up to a
// few kilobytes of it for the next opener (stale sentences with old times),
// so writers ask HasOpener() first and drop what nobody can receive.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tools {

class Pty {
 public:
  // A new pseudo-terminal, or nullptr with `error` set.
  static std::unique_ptr<Pty> Open(std::string& error);

  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  const std::string& slavePath() const { return slavePath_; }
  // -1 once closed.
  int master() const { return master_; }

  struct LineState {
    bool opener = false;  // someone holds the slave open
    bool input = false;   // the program sent bytes we have not read yet
  };
  LineState State() const;
  bool HasOpener() const { return State().opener; }

  // Readable when the slave is opened (inotify); -1 when that could not be
  // watched, and the caller then has to look again from time to time.
  int openWatch() const { return watch_; }
  // Empties the open watch after it was readable.
  void ClearOpenWatch() const;

  struct WriteResult {
    std::size_t written = 0;
    bool full = false;  // stopped at an opener that is not reading fast enough
  };
  // Writes what the line takes now. What is left was refused: for want of an
  // opener (`full` false) or of room (`full` true).
  WriteResult Write(std::string_view bytes) const;

  // Appends what the program sent to `out`; false when nothing was there.
  bool Read(std::string& out) const;

  // Hangs up the line: every opener of the slave sees the device vanish.
  void Close();

 private:
  Pty() = default;

  int master_ = -1;
  int watch_ = -1;
  std::string slavePath_;
};

}  // namespace tools
