// A pseudo-terminal registered as a virtual serial port, the way the port
// map finds them: in the private ports directory, a symbolic link COM<n> to
// the tty and a COM<n>.name file beside it with the device name. Both are
// written under a temporary name and renamed into place, the name file
// first, so a reader never sees a half-written name or a link without one;
// registrations are made under a lock on the directory, so two simulators
// starting together never pick the same number. The destructor removes
// both again. The directory is opened once, by the port map's own rule
// (linux/PrivateDirectory.h), and every write and removal goes through
// that handle: a directory swapped for a link afterwards takes none of them.
//
// This is the one writer of that format: the simulators register through
// PortRegistration, and the tests that play a device themselves write their
// entries with WritePortEntry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/PrivateDirectory.h"

namespace tools {

// Writes one port's entry into `directory` as the map reads it: the name
// file (when there is a `deviceName`), then the link `portName` -> `ttyPath`.
// An entry of the same name is replaced. No lock, no search, no check that
// the map believes the directory: for callers that own the directory alone.
// `directory` itself must be no link; it is opened once and written through.
bool WritePortEntry(const std::string& directory, const std::string& portName,
                    const std::string& ttyPath, const std::optional<std::string>& deviceName,
                    std::string& error);

struct RegistrationRequest {
  std::string ttyPath;     // "/dev/pts/7"
  std::string deviceName;  // one line of text
  // Exactly this COM number, or else the first free one from `firstPort`.
  std::optional<unsigned long> port;
  unsigned long firstPort = 1;
};

class PortRegistration {
 public:
  // How many numbers from `firstPort` on are tried before giving up.
  static constexpr unsigned long kSearchLength = 1000;

  // Registers in platform::VirtualPortsDirectory(), made when missing;
  // nullptr with `error` set when the map would not believe the directory,
  // the number is taken or none is free. A link to a tty that is gone, or
  // that the map would not list for us (platform::IsUsersTty), leaves its
  // name free, and the new entry replaces it.
  static std::unique_ptr<PortRegistration> Register(const RegistrationRequest& request,
                                                    std::string& error);

  PortRegistration(const PortRegistration&) = delete;
  PortRegistration& operator=(const PortRegistration&) = delete;
  ~PortRegistration();

  const std::string& portName() const { return portName_; }  // "COM10"
  const std::string& linkPath() const { return linkPath_; }
  const std::string& namePath() const { return namePath_; }

  // Removes the link and the name file, unless someone has put a link of
  // their own in its place meanwhile. Does nothing the second time.
  void Unregister();

 private:
  PortRegistration() = default;
  void UnregisterLocked();

  std::string directory_;
  platform::UniqueFd directoryFd_;  // the directory as it was checked
  std::string ttyPath_;
  std::string portName_;
  std::string linkPath_;
  std::string namePath_;
  bool registered_ = false;
};

}  // namespace tools
