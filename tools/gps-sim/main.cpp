// gps-sim: a GNSS receiver on a pseudo-terminal, registered as a virtual
// serial port, for running and testing the program without the hardware.
// One thread: a loop that sends, reads and sleeps in poll().

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gps_sim/Nmea.h"
#include "gps_sim/Options.h"
#include "gps_sim/Stream.h"
#include "tools/Output.h"
#include "tools/PortRegistration.h"
#include "tools/Pty.h"
#include "tools/SerialLine.h"
#include "tools/StopSignals.h"
#include "tools/VirtualPort.h"

namespace gps_sim {

constexpr std::string_view kProgram = "gps-sim";

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Device {
  tools::StopSignals& signals;
  tools::Pty& pty;
  tools::PortRegistration& registration;
  tools::SerialLine& line;
};

void PrintReceived(tools::SerialLine& line, Clock::time_point now) {
  for (const std::string& group : line.Pump(now)) {
    tools::PrintLine("received " + tools::FormatHex(group));
  }
}

// Bursts whose first byte has not yet gone on the line: their second, and
// that byte's number on the line.
struct UntoldBurst {
  std::int64_t second;
  std::uint64_t firstByte;
};

// "burst S T" for each burst whose first byte has gone: T when it was done
// on the line, by its pacing (a receiver's UART does not wait for our
// thread), on the machine's clock.
void TellBursts(std::deque<UntoldBurst>& untold, const tools::SerialLine& line) {
  if (untold.empty() || line.departed() <= untold.front().firstByte) {
    return;
  }
  const Clock::time_point steadyNow = Clock::now();
  const auto systemNow = std::chrono::system_clock::now();
  while (!untold.empty() && line.departed() > untold.front().firstByte) {
    const Clock::time_point done = line.DoneAt(untold.front().firstByte).value_or(steadyNow);
    const auto us =
        std::chrono::duration_cast<microseconds>(systemNow.time_since_epoch() - (steadyNow - done))
            .count();
    char text[64];
    std::snprintf(text, sizeof text, "burst %" PRId64 " %" PRId64 ".%06" PRId64,
                  untold.front().second, static_cast<std::int64_t>(us / 1'000'000),
                  static_cast<std::int64_t>(us % 1'000'000));
    tools::PrintLine(text);
    untold.pop_front();
  }
}

// The device vanishes as an unplugged one does: every opener sees the
// hang-up, and the port is gone from the map.
int HangUp(Device& device) {
  device.registration.Unregister();
  device.pty.Close();
  return 0;
}

int RunGenerator(const Options& options, Device& device) {
  // The simulated clock: second `index` of the run is `first + index`, and
  // its burst is due at `t0 + index + phase` on the monotonic clock, moved
  // by its jitter, so setting the PC's clock (which the program does) cannot
  // disturb it.
  const Clock::time_point now = Clock::now();
  std::int64_t first = 0;
  Clock::time_point t0 = now;
  if (options.start) {
    first = *options.start;
  } else {
    const auto wall = std::chrono::system_clock::now();
    const auto next = std::chrono::floor<seconds>(wall) + seconds(1);
    first = next.time_since_epoch().count();
    t0 = now + std::chrono::duration_cast<Clock::duration>(next - wall);
  }
  const milliseconds phase = options.phase.value_or(milliseconds(0));
  const milliseconds jitter = options.jitter.value_or(milliseconds(0));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::int64_t> spread(-microseconds(jitter).count(),
                                                     microseconds(jitter).count());
  const auto dueOf = [&](std::uint64_t index) {
    return t0 + seconds(index) + phase + microseconds(spread(random));
  };
  // The run's seconds end where its last burst's may: a phase and the widest
  // jitter after them, so that no burst is cut short.
  const auto endOf = [&](std::uint64_t count) { return t0 + seconds(count) + phase + jitter; };
  std::optional<Clock::time_point> hangupAt;
  if (options.faults.hangupAfter) {
    hangupAt = endOf(*options.faults.hangupAfter);
  }
  std::optional<Clock::time_point> endAt;
  if (options.count) {
    endAt = endOf(*options.count);
  }
  const std::uint64_t bursts = options.count.value_or(UINT64_MAX);
  const DatePlace date = options.dateLast ? DatePlace::kLast : DatePlace::kFirst;

  std::deque<UntoldBurst> untold;
  std::uint64_t nextIndex = 0;
  Clock::time_point due = dueOf(0);
  bool warned = false;
  while (device.signals.caught() == 0) {
    const Clock::time_point at = Clock::now();
    if (hangupAt && at >= *hangupAt) {
      return HangUp(device);
    }
    if (endAt && at >= *endAt) {
      break;
    }
    if (nextIndex < bursts && at >= due) {
      // After a stall, the seconds missed are skipped, not sent late. A burst
      // that jitter made early counts from before its second: no skip there.
      const auto late = std::chrono::floor<seconds>(at - t0 - phase).count();
      const std::uint64_t index =
          std::max(nextIndex, static_cast<std::uint64_t>(std::max<std::int64_t>(late, 0)));
      if (index < bursts) {
        std::vector<std::string> burst =
            BuildBurst(first + static_cast<std::int64_t>(index), index, options.faults, date);
        if (FitToSecond(burst, options.rate) > 0 && !warned) {
          warned = true;
          tools::PrintError(kProgram, std::to_string(options.rate) +
                                          " bit/s cannot carry a whole burst in a second; "
                                          "sentences that do not fit are left out");
        }
        std::string bytes;
        for (const std::string& sentence : burst) {
          bytes += sentence;
        }
        if (options.tellBursts) {
          untold.push_back({first + static_cast<std::int64_t>(index),
                            device.line.departed() + device.line.queued()});
        }
        // Behind a burst that jitter kept on the line, it waits for the line to
        // be free: one second's sentences are never split.
        device.line.Send(bytes, at);
      }
      nextIndex = index + 1;
      due = dueOf(nextIndex);
    }
    PrintReceived(device.line, at);
    TellBursts(untold, device.line);
    std::optional<Clock::time_point> until;
    if (nextIndex < bursts) {
      until = due;
    }
    for (const auto& deadline : {hangupAt, endAt}) {
      if (deadline && (!until || *deadline < *until)) {
        until = deadline;
      }
    }
    device.line.Wait(device.signals.fd(), until);
  }
  return 0;
}

int RunReplay(const Options& options, const std::string& capture, Device& device) {
  // A capture is short: wait for the program to open the port rather than
  // play it to nobody.
  while (device.signals.caught() == 0 && !device.pty.HasOpener()) {
    device.line.WaitForOpener(device.signals.fd());
  }
  const Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> hangupAt;
  if (options.faults.hangupAfter) {
    hangupAt = started + seconds(*options.faults.hangupAfter);
  }
  const std::uint64_t passes = options.count.value_or(1);
  std::uint64_t played = 0;
  std::optional<Clock::time_point> endAt;
  while (device.signals.caught() == 0) {
    const Clock::time_point at = Clock::now();
    if (hangupAt && at >= *hangupAt) {
      return HangUp(device);
    }
    if (endAt && at >= *endAt) {
      break;
    }
    if (device.line.queued() == 0 && !endAt) {
      if (played < passes) {
        device.line.Send(capture, at);
        ++played;
      } else {
        // Time for the program to read the last bytes before the hang-up
        // that our exit brings.
        endAt = at + seconds(1);
      }
    }
    PrintReceived(device.line, at);
    if (device.line.queued() == 0 && !endAt) {
      continue;  // the next pass, or the end, is due at once
    }
    std::optional<Clock::time_point> until = endAt;
    if (hangupAt && (!until || *hangupAt < *until)) {
      until = hangupAt;
    }
    device.line.Wait(device.signals.fd(), until);
  }
  return 0;
}

std::optional<std::string> ReadCapture(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  return StripCommentLines(content.str());
}

int Run(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto status = tools::EndEarly(kProgram, parsed.error, parsed.options.help, Usage())) {
    return *status;
  }
  const Options& options = parsed.options;

  std::string error;
  std::optional<std::string> capture;
  if (options.replay) {
    capture = ReadCapture(*options.replay, error);
    if (!capture) {
      tools::PrintError(kProgram, error);
      return 1;
    }
  }
  const std::unique_ptr<tools::VirtualPort> port =
      tools::VirtualPort::Start(kProgram, options, kFirstPort);
  if (!port) {
    return 1;
  }
  tools::SerialLine line(port->pty(), options.rate);
  Device device{port->signals(), port->pty(), port->registration(), line};
  return capture ? RunReplay(options, *capture, device) : RunGenerator(options, device);
}

}  // namespace
}  // namespace gps_sim

int main(int argc, char** argv) {
  // Caught here so that the stack unwinds and the port is unregistered.
  try {
    return gps_sim::Run(argc, argv);
  } catch (const std::exception& e) {
    tools::PrintError(gps_sim::kProgram, e.what());
    return 1;
  }
}
