// The serial component over a pseudo-terminal, each figure beside a plain
// termios loop on the same pty in the same run:
//   receive throughput through OnReceive (the handler reads every waiting
//   byte with ReceiveBlock), the sender in another thread writing as fast as
//   the kernel takes it;
//   no byte lost with the sender paced at 115200 bit/s;
//   latency from a byte's write to its OnReceive (median, 99th percentile);
//   TransBlock throughput to the other side.
// Usage: bench_commx [megabytes] [latency samples] [rounds]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommX.h"
#include "CommXTestLoop.h"
#include "PtyPort.h"
#include "platform/SerialApi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 43;

// No 0xFF: the plain reader has no PARMRK to undo, the driver does.
std::uint8_t PatternAt(std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writes `total` pattern bytes to the master, `chunk` at a time, each chunk
// not before its time when `bytesPerSecond` is set.
void Send(platform::test::PtyPort& pty, std::uint64_t total, std::size_t chunk,
          double bytesPerSecond) {
  std::vector<std::uint8_t> data(chunk);
  auto const start = Clock::now();
  for (std::uint64_t sent = 0; sent < total;) {
    auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, total - sent));
    for (std::size_t i = 0; i < n; ++i) {
      data[i] = PatternAt(sent + i);
    }
    if (bytesPerSecond > 0) {
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSecond)));
    }
    if (!pty.WriteMaster(data.data(), n, std::chrono::seconds(30))) {
      std::fprintf(stderr, "sender stalled\n");
      return;
    }
    sent += n;
  }
}

bool Check(const std::uint8_t* data, std::size_t n, std::uint64_t& at) {
  for (std::size_t i = 0; i < n; ++i, ++at) {
    if (data[i] != PatternAt(at)) {
      return false;
    }
  }
  return true;
}

struct Figures {
  double receiveRate = 0;  // MB/s
  bool receiveIntact = false;
  bool pacedIntact = false;
  double pacedSeconds = 0;
  double latencyMedian = 0;  // ms
  double latencyP99 = 0;     // ms
  double transmitRate = 0;   // MB/s
  bool transmitIntact = false;
};

void Percentiles(std::vector<double>& samples, Figures& f) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) {
    return;
  }
  f.latencyMedian = samples[samples.size() / 2];
  f.latencyP99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// Reads the master in another thread until `total` bytes came or the line
// stays quiet; true when they were the pattern.
class MasterReader {
 public:
  MasterReader(platform::test::PtyPort& pty, std::uint64_t total)
      : thread_([this, &pty, total] {
          std::uint64_t at = 0;
          intact_ = true;
          while (at < total) {
            std::string const got =
                pty.ReadMaster(static_cast<std::size_t>(std::min<std::uint64_t>(total - at, 65536)),
                               std::chrono::seconds(10));
            if (got.empty()) {
              intact_ = false;
              break;
            }
            if (!Check(reinterpret_cast<const std::uint8_t*>(got.data()), got.size(), at)) {
              intact_ = false;
            }
          }
          end_ = Clock::now();
        }) {}
  MasterReader(const MasterReader&) = delete;
  MasterReader& operator=(const MasterReader&) = delete;
  ~MasterReader() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  Clock::time_point Wait() {
    thread_.join();
    return end_;
  }
  [[nodiscard]] bool intact() const { return intact_; }

 private:
  bool intact_ = false;
  Clock::time_point end_;
  std::thread thread_;
};

// --- the component -----------------------------------------------------------

Figures Component(platform::test::PtyPort& pty, std::uint64_t total, int samples,
                  std::int32_t queue) {
  Figures f;
  commx_test::TestLoop loop;
  TCommX com(nullptr, platform::DefaultSerialApi(), loop);
  com.SetPortNo(kPort);
  com.SetFlowCtrl(cfcNone);
  com.SetBitRate(115200);
  com.SetBufLenReceive(queue);
  com.PortOpen();

  std::vector<char16_t> buffer(1 << 16);
  std::uint64_t got = 0;
  bool intact = true;
  Clock::time_point arrived;
  com.SetOnReceive([&](TObject*, std::int32_t size) {
    std::int32_t const want =
        std::min<std::int32_t>(size, static_cast<std::int32_t>(buffer.size() * 2));
    std::int32_t const n = com.ReceiveBlock(buffer.data(), want);
    arrived = Clock::now();
    if (n > 0) {
      intact = Check(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                     static_cast<std::size_t>(n), got) &&
               intact;
    }
  });
  auto receive = [&](std::uint64_t bytes, double pace, std::size_t chunk) {
    got = 0;
    intact = true;
    std::thread sender([&] { Send(pty, bytes, chunk, pace); });
    auto const t0 = Clock::now();
    bool const all = loop.RunUntil([&] { return got >= bytes; }, std::chrono::seconds(120));
    auto const seconds = Seconds(Clock::now() - t0);
    sender.join();
    return std::make_pair(all && intact && got == bytes, seconds);
  };

  auto [ok, seconds] = receive(total, 0, 4096);
  f.receiveIntact = ok;
  f.receiveRate = static_cast<double>(total) / (1024.0 * 1024.0) / seconds;

  // 115200 bit/s, 10 bits a character, in the bursts a USB bridge delivers.
  std::tie(f.pacedIntact, f.pacedSeconds) = receive(11520 * 3, 11520.0, 64);

  // Latency: one byte at a time, the next only after the last arrived.
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    std::uint8_t const byte = PatternAt(got);
    std::uint64_t const before = got;
    auto const t0 = Clock::now();
    pty.WriteMaster(&byte, 1);
    if (!loop.RunUntil([&] { return got > before; }, std::chrono::seconds(10))) {
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(arrived - t0).count());
  }
  Percentiles(latencies, f);

  // Transmit: TransBlock in 4 KiB pieces; the master drains in another thread.
  {
    MasterReader reader(pty, total);
    std::vector<std::uint8_t> piece(4096);
    auto const t0 = Clock::now();
    bool sent = true;
    for (std::uint64_t at = 0; at < total && sent;) {
      auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - at));
      for (std::size_t i = 0; i < n; ++i) {
        piece[i] = PatternAt(at + i);
      }
      sent = com.TransBlock(piece.data(), static_cast<std::int32_t>(n));
      at += n;
    }
    auto const end = reader.Wait();
    f.transmitIntact = sent && reader.intact();
    f.transmitRate = static_cast<double>(total) / (1024.0 * 1024.0) / Seconds(end - t0);
  }
  com.PortClose();
  return f;
}

// --- the plain loop ----------------------------------------------------------

Figures Plain(platform::test::PtyPort& pty, std::uint64_t total, int samples) {
  Figures f;
  int const fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open slave");
    return f;
  }
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  ::tcflush(fd, TCIOFLUSH);
  std::vector<std::uint8_t> buffer(1 << 17);
  std::uint64_t got = 0;
  Clock::time_point arrived;
  // Waits for input and takes everything there is, as the handler does.
  auto readSome = [&](int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
      return false;
    }
    ssize_t const n = ::read(fd, buffer.data(), buffer.size());
    arrived = Clock::now();
    if (n <= 0) {
      return n == 0 ? false : errno == EAGAIN;
    }
    std::uint64_t at = got;
    bool const ok = Check(buffer.data(), static_cast<std::size_t>(n), at);
    got = at;
    return ok;
  };
  auto receive = [&](std::uint64_t bytes, double pace, std::size_t chunk) {
    got = 0;
    bool ok = true;
    std::thread sender([&] { Send(pty, bytes, chunk, pace); });
    auto const t0 = Clock::now();
    while (ok && got < bytes) {
      ok = readSome(10000);
    }
    auto const seconds = Seconds(Clock::now() - t0);
    sender.join();
    return std::make_pair(ok && got == bytes, seconds);
  };

  auto [ok, seconds] = receive(total, 0, 4096);
  f.receiveIntact = ok;
  f.receiveRate = static_cast<double>(total) / (1024.0 * 1024.0) / seconds;
  std::tie(f.pacedIntact, f.pacedSeconds) = receive(11520 * 3, 11520.0, 64);

  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    std::uint8_t const byte = PatternAt(got);
    auto const t0 = Clock::now();
    pty.WriteMaster(&byte, 1);
    if (!readSome(10000)) {
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(arrived - t0).count());
  }
  Percentiles(latencies, f);

  {
    MasterReader reader(pty, total);
    std::vector<std::uint8_t> piece(4096);
    auto const t0 = Clock::now();
    bool sent = true;
    for (std::uint64_t at = 0; at < total && sent;) {
      auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - at));
      for (std::size_t i = 0; i < n; ++i) {
        piece[i] = PatternAt(at + i);
      }
      for (std::size_t done = 0; done < n && sent;) {
        ssize_t const w = ::write(fd, piece.data() + done, n - done);
        if (w > 0) {
          done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
          pollfd p{fd, POLLOUT, 0};
          sent = ::poll(&p, 1, 10000) > 0;
        } else {
          sent = false;
        }
      }
      at += n;
    }
    auto const end = reader.Wait();
    f.transmitIntact = sent && reader.intact();
    f.transmitRate = static_cast<double>(total) / (1024.0 * 1024.0) / Seconds(end - t0);
  }
  ::close(fd);
  return f;
}

void Print(const std::string& name, const Figures& f) {
  std::printf(
      "%-16s receive %6.2f MB/s %s | 115200 bit/s paced: %s | latency median %.3f ms, "
      "p99 %.3f ms | transmit %6.2f MB/s %s\n",
      name.c_str(), f.receiveRate, f.receiveIntact ? "intact" : "DATA BAD",
      f.pacedIntact ? "no byte lost" : "BYTES LOST", f.latencyMedian, f.latencyP99, f.transmitRate,
      f.transmitIntact ? "intact" : "DATA BAD");
}

bool Intact(const Figures& f) { return f.receiveIntact && f.pacedIntact && f.transmitIntact; }

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t const megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8;
  int const samples = argc > 2 ? std::atoi(argv[2]) : 2000;
  int const rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  std::uint64_t const total = megabytes * 1024 * 1024;

  platform::test::PtyPort pty(kPort);
  if (!pty.ok()) {
    std::fprintf(stderr, "no pty: %s\n", pty.error().c_str());
    return 2;
  }
  // The component with its default receive queue and with a large one.
  std::vector<std::int32_t> const queues = {2048, 65536};
  std::vector<std::vector<Figures>> component(queues.size());
  std::vector<Figures> plain;
  bool intact = true;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t q = 0; q < queues.size(); ++q) {
      component[q].push_back(Component(pty, total, samples, queues[q]));
      pty.DrainMaster();
      Print("queue " + std::to_string(queues[q]), component[q].back());
      intact = intact && Intact(component[q].back());
    }
    plain.push_back(Plain(pty, total, samples));
    pty.DrainMaster();
    Print("plain termios", plain.back());
    intact = intact && plain.back().receiveIntact && plain.back().transmitIntact;
  }

  // Throughput: the best round (the machine is shared); latency: the median round.
  auto best = [](const std::vector<Figures>& runs, double Figures::*field) {
    double b = 0;
    for (const auto& f : runs) b = std::max(b, f.*field);
    return b;
  };
  auto middle = [](const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> v;
    for (const auto& f : runs) v.push_back(f.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double const plainRate = best(plain, &Figures::receiveRate);
  std::printf("\n%llu MB each way, %d latency samples, %d rounds\n",
              static_cast<unsigned long long>(megabytes), samples, rounds);
  std::printf(
      "%-16s receive %6.2f MB/s | latency median %.3f ms, p99 %.3f ms | transmit %6.2f "
      "MB/s\n",
      "plain termios", plainRate, middle(plain, &Figures::latencyMedian),
      middle(plain, &Figures::latencyP99), best(plain, &Figures::transmitRate));
  for (std::size_t q = 0; q < queues.size(); ++q) {
    const auto& runs = component[q];
    double const rate = best(runs, &Figures::receiveRate);
    bool paced = true;
    for (const auto& f : runs) paced = paced && f.pacedIntact;
    std::printf(
        "%-16s receive %6.2f MB/s (%.2f of plain) | latency median %.3f ms, p99 %.3f ms "
        "| transmit %6.2f MB/s\n",
        ("queue " + std::to_string(queues[q])).c_str(), rate, rate / plainRate,
        middle(runs, &Figures::latencyMedian), middle(runs, &Figures::latencyP99),
        best(runs, &Figures::transmitRate));
    std::printf(
        "  goals: no byte lost at 115200 bit/s %s; median latency under 1 ms %s; "
        "receive at least half of plain %s\n",
        paced ? "met" : "MISSED", middle(runs, &Figures::latencyMedian) < 1.0 ? "met" : "MISSED",
        rate >= plainRate / 2 ? "met" : "MISSED");
  }
  return intact ? 0 : 1;
}
