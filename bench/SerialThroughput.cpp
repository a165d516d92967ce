// How fast bytes get through the driver's ReadFile compared with reading the
// tty directly. A sender thread writes the pty master as fast as the kernel
// takes it; the reader is either the driver (ReadFile, then a wait on the
// event and GetOverlappedResult when it pends) or a plain poll()+read() loop
// on the slave. Both use 4 KiB reads. CPU time is the whole process's, the
// sender's share included in both.
//
// The plain loop runs twice: on a raw tty, and with PARMRK as well, the mode
// the driver keeps its ports in to see breaks and bad bytes. PARMRK takes the
// kernel off its copy-only path for raw input, which costs throughput of its
// own, so the second is the like-for-like comparison.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PtyPort.h"
#include "ThreadSwitches.h"
#include "platform/SerialApi.h"

namespace {

constexpr std::size_t kReadSize = 4096;

struct Result {
  std::uint64_t reads = 0;
  std::uint64_t pended = 0;  // driver reads that did not finish at once
  std::int64_t readerSwitches = 0;
  std::int64_t ioSwitches = 0;  // the driver's I/O thread
  double seconds = 0;
  double cpuSeconds = 0;
  std::uint64_t bytes = 0;
  bool intact = false;
};

double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::int64_t ReaderSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// No 0xFF in the pattern: the plain reader has no PARMRK to undo.
std::uint8_t PatternAt(std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); }

// Runs `reader` (which must take `total` bytes, checking each against the
// pattern) while a thread feeds the pty master.
Result Run(platform::test::PtyPort& pty, std::uint64_t total,
           const std::function<bool(std::uint64_t, Result&)>& reader) {
  std::thread sender([&pty, total] {
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (std::uint64_t sent = 0; sent < total;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - sent));
      for (std::size_t i = 0; i < n; ++i) {
        chunk[i] = PatternAt(sent + i);
      }
      if (!pty.WriteMaster(chunk.data(), n, std::chrono::seconds(30))) {
        std::fprintf(stderr, "sender stalled\n");
        return;
      }
      sent += n;
    }
  });
  Result r;
  const std::int64_t io0 = platform::test::ThreadSwitches("serial-io");
  const std::int64_t reader0 = ReaderSwitches();
  const double cpu0 = CpuNow();
  const auto t0 = std::chrono::steady_clock::now();
  r.intact = reader(total, r);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpuSeconds = CpuNow() - cpu0;
  r.readerSwitches = ReaderSwitches() - reader0;
  r.ioSwitches = io0 < 0 ? 0 : platform::test::ThreadSwitches("serial-io") - io0;
  r.bytes = total;
  sender.join();
  return r;
}

bool Check(const std::uint8_t* data, std::size_t n, std::uint64_t& at) {
  for (std::size_t i = 0; i < n; ++i, ++at) {
    if (data[i] != PatternAt(at)) {
      return false;
    }
  }
  return true;
}

Result Plain(std::uint64_t total, bool parmrk = false) {
  platform::test::PtyPort pty(41);
  const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  if (parmrk) {
    tio.c_iflag |= PARMRK;  // what the driver asks for, to see breaks and bad bytes
  }
  tcsetattr(fd, TCSANOW, &tio);
  Result r = Run(pty, total, [fd](std::uint64_t want, Result& stats) {
    std::vector<std::uint8_t> buffer(kReadSize);
    std::uint64_t got = 0;
    while (got < want) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        return false;
      }
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      ++stats.reads;
      if (n > 0 && !Check(buffer.data(), static_cast<std::size_t>(n), got)) {
        return false;
      }
    }
    return true;
  });
  close(fd);
  return r;
}

Result Driver(std::uint64_t total, DWORD queue, bool firstByte) {
  platform::test::PtyPort pty(42);
  platform::SerialApi& api = platform::DefaultSerialApi();
  HANDLE port = api.CreateFileW(pty.devicePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "open failed: %u\n", api.GetLastError());
    return {};
  }
  api.SetupComm(port, queue, 2048);
  // The component's combination waits for the whole 4 KiB (or 1 s); the
  // other returns with what is there once a byte is, like read() on the tty.
  COMMTIMEOUTS timeouts{MAXDWORD, firstByte ? MAXDWORD : 0, 1000, 0, 3000};
  api.SetCommTimeouts(port, &timeouts);
  HANDLE event = api.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Result r = Run(pty, total, [&api, port, event](std::uint64_t want, Result& stats) {
    std::vector<std::uint8_t> buffer(kReadSize);
    std::uint64_t got = 0;
    OVERLAPPED ov{};
    ov.hEvent = event;
    while (got < want) {
      DWORD n = 0;
      ++stats.reads;
      if (!api.ReadFile(port, buffer.data(), kReadSize, &n, &ov)) {
        ++stats.pended;
        if (api.GetLastError() != ERROR_IO_PENDING ||
            api.WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0 ||
            !api.GetOverlappedResult(port, &ov, &n, FALSE)) {
          return false;
        }
      }
      if (n == 0 && got < want) {
        return false;  // a whole second without data
      }
      if (!Check(buffer.data(), n, got)) {
        return false;
      }
    }
    return true;
  });
  api.CloseHandle(event);
  api.CloseHandle(port);
  return r;
}

void Print(const char* name, const Result& r) {
  const double mb = static_cast<double>(r.bytes) / (1024.0 * 1024.0);
  std::printf(
      "%-20s %5.1f MB %6.3f s %6.1f MB/s %6.2f ms CPU/MB %6llu reads %3.0f%% pended, switches "
      "per MB: reader %5.0f I/O thread %5.0f  %s\n",
      name, mb, r.seconds, mb / r.seconds, r.cpuSeconds * 1000.0 / mb,
      static_cast<unsigned long long>(r.reads),
      r.reads ? 100.0 * static_cast<double>(r.pended) / static_cast<double>(r.reads) : 0.0,
      static_cast<double>(r.readerSwitches) / mb, static_cast<double>(r.ioSwitches) / mb,
      r.intact ? "data intact" : "DATA BAD");
}

}  // namespace

int main(int argc, char** argv) {
  // Short runs, the modes taking turns, so that load from elsewhere on the
  // machine falls on all of them alike.
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::uint64_t total = megabytes * 1024 * 1024;
  struct Mode {
    Mode(const char* n, std::function<Result()> r) : name(n), run(std::move(r)) {}
    const char* name;
    std::function<Result()> run;
    double seconds = 0;
    double cpuSeconds = 0;
    std::vector<double> rates;  // MB/s of each run
  };
  std::vector<Mode> modes = {
      {"plain, raw", [total] { return Plain(total); }},
      {"plain, raw+PARMRK", [total] { return Plain(total, true); }},
      {"driver, queue 4096", [total] { return Driver(total, 4096, false); }},
      {"driver, queue 2048", [total] { return Driver(total, 2048, false); }},
      {"driver, first byte", [total] { return Driver(total, 4096, true); }},
  };
  // An optional third argument keeps only the modes whose name contains it.
  if (argc > 3) {
    const std::string only = argv[3];
    std::erase_if(modes, [&only](const Mode& m) {
      return std::string(m.name).find(only) == std::string::npos;
    });
    if (modes.empty()) {
      return 2;
    }
  }
  bool intact = true;
  for (int round = 0; round < rounds; ++round) {
    for (Mode& mode : modes) {
      const Result r = mode.run();
      Print(mode.name, r);
      intact = intact && r.intact;
      mode.seconds += r.seconds;
      mode.cpuSeconds += r.cpuSeconds;
      mode.rates.push_back(static_cast<double>(r.bytes) / (1024.0 * 1024.0) / r.seconds);
    }
  }
  const double mb = static_cast<double>(megabytes) * rounds;
  std::printf("\n%d runs of %llu MB per mode\n", rounds,
              static_cast<unsigned long long>(megabytes));
  std::printf("%-20s %10s %12s %10s %10s %12s\n", "", "MB/s", "median MB/s", "CPU ms/MB", "vs raw",
              "vs PARMRK");
  const auto rateOf = [mb](const Mode& m) { return mb / m.seconds; };
  const auto find = [&modes](const char* name) -> const Mode* {
    for (const Mode& m : modes) {
      if (std::string(m.name) == name) {
        return &m;
      }
    }
    return nullptr;
  };
  const Mode* raw = find("plain, raw");
  const Mode* marked = find("plain, raw+PARMRK");
  for (Mode& mode : modes) {
    std::sort(mode.rates.begin(), mode.rates.end());
    std::printf("%-20s %10.1f %12.1f %10.2f", mode.name, rateOf(mode),
                mode.rates[mode.rates.size() / 2], mode.cpuSeconds * 1000.0 / mb);
    for (const Mode* base : {raw, marked}) {
      if (base != nullptr) {
        std::printf(" %9.2fx", rateOf(mode) / rateOf(*base));
      } else {
        std::printf(" %10s", "-");
      }
    }
    std::printf("\n");
  }
  return intact ? 0 : 1;
}
