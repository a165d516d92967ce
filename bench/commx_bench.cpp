// The serial component's receive path beside its peers, all on one
// pseudo-terminal in one run, round after round in turn so that a busy
// moment of the shared machine falls on every contender alike:
//   the component: OnReceive events through the Qt main loop, the handler
//     taking every waiting byte with ReceiveBlock (default receive queue and
//     a large one);
//   Qt's QSerialPort: readyRead, readAll;
//   a plain termios poll()+read() loop, raw, and with PARMRK as the driver
//     keeps its ports.
// Each receives the same stream as fast as the pty carries it and paced at
// 115200 bit/s; every byte is checked against the pattern. Then the latency
// from a byte's write to the start of its delivery, and TransBlock against
// plain write() for the way out.
//
// Processor time is the receiving side's: the whole process's minus the
// sender thread's. The kernel's line-discipline work runs in a kworker and
// counts for nobody.
//
// Prints Markdown for docs/PERFORMANCE.md; each round's figures go to stderr.
// Usage: bench_commx [MiB] [rounds] [latency samples] [paced seconds] [only]
// (only: run just the receivers whose name contains it, for profiling)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CommX.h"
#include "PtyPort.h"
#include "QtMainLoop.h"
#include "platform/SerialApi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 43;
constexpr double kMiB = 1024.0 * 1024.0;
// 115200 bit/s at 10 bits a character, in the 64-byte bursts a USB bridge hands on.
constexpr double kPacedRate = 11520.0;
constexpr std::size_t kPacedChunk = 64;
constexpr auto kQuiet = std::chrono::seconds(5);  // no byte for this long: the rest is lost

// No 0xFF: the plain reader has no PARMRK marks to undo.
std::uint8_t PatternAt(std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, int percent) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(percent) / 100)];
}

// What a receiver made of the stream so far. Written on the main thread; the
// latency sender reads `received` under `mutex`.
struct Stream {
  std::mutex mutex;
  std::condition_variable grew;
  std::uint64_t received = 0;  // bytes delivered, in order
  std::uint64_t wrong = 0;     // of them, bytes that were not the pattern's
  Clock::time_point lastArrival;
  std::atomic<std::int64_t> sentAtNs{0};  // the latency sender's last write; 0: not measuring
  std::vector<double> latenciesMs;

  // Called first thing in a delivery, before the bytes are even looked at.
  void Arrived() {
    lastArrival = Clock::now();
    if (const std::int64_t sent = sentAtNs.exchange(0); sent != 0) {
      latenciesMs.push_back(static_cast<double>(lastArrival.time_since_epoch().count() - sent) /
                            1e6);
    }
  }
  void Take(const std::uint8_t* data, std::size_t n) {
    std::uint64_t wrong_here = 0;
    for (std::size_t i = 0; i < n; ++i) {
      wrong_here += data[i] != PatternAt(received + i) ? 1 : 0;
    }
    {
      std::lock_guard lock(mutex);
      received += n;
      wrong += wrong_here;
    }
    grew.notify_all();
  }
  std::uint64_t Received() {
    std::lock_guard lock(mutex);
    return received;
  }
  void Reset() {
    std::lock_guard lock(mutex);
    received = 0;
    wrong = 0;
    latenciesMs.clear();
  }
};

// One contender: opens the slave end its own way and hands each delivery to
// `stream` on the main thread.
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  virtual ~Receiver() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Handles deliveries until `want` bytes came or none came for kQuiet.
  virtual void Pump(std::uint64_t want) = 0;
  // Sends `data`; true once the kernel has all of it (the component: queued).
  virtual bool Transmit(const std::uint8_t* data, std::size_t n) = 0;
  Stream stream;
};

// Qt's event loop until enough came; a watchdog timer ends the wait when
// nothing does.
void PumpQt(Stream& stream, std::uint64_t want) {
  auto lastProgress = Clock::now();
  std::uint64_t seen = stream.Received();
  while (seen < want) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::uint64_t const now = stream.Received();
    if (now != seen) {
      seen = now;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > kQuiet) {
      return;
    }
  }
}

class ComponentReceiver final : public Receiver {
 public:
  ComponentReceiver(QtMainLoop& loop, std::int32_t queue)
      : com_(nullptr, platform::DefaultSerialApi(), loop), queue_(queue) {}
  bool Open() override {
    com_.SetPortNo(kPort);
    com_.SetFlowCtrl(cfcNone);
    com_.SetBitRate(115200);
    com_.SetBufLenReceive(queue_);
    com_.SetOnReceive([this](TObject*, std::int32_t size) {
      stream.Arrived();
      std::int32_t const want =
          std::min<std::int32_t>(size, static_cast<std::int32_t>(buffer_.size() * 2));
      std::int32_t const n = com_.ReceiveBlock(buffer_.data(), want);
      if (n > 0) {
        stream.Take(reinterpret_cast<const std::uint8_t*>(buffer_.data()),
                    static_cast<std::size_t>(n));
      }
    });
    try {
      com_.PortOpen();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "component: %s\n", e.what());
      return false;
    }
    return true;
  }
  void Close() override { com_.PortClose(); }
  void Pump(std::uint64_t want) override { PumpQt(stream, want); }
  bool Transmit(const std::uint8_t* data, std::size_t n) override {
    return com_.TransBlock(data, static_cast<std::int32_t>(n));
  }

 private:
  TCommX com_;
  std::int32_t queue_;
  std::vector<char16_t> buffer_ = std::vector<char16_t>(1 << 16);
};

class QtReceiver final : public Receiver {
 public:
  explicit QtReceiver(const std::string& path) : path_(path) {}
  bool Open() override {
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(QString::fromStdString(path_));
    if (!port_->open(QIODevice::ReadWrite)) {
      std::fprintf(stderr, "QSerialPort: %s\n", port_->errorString().toLocal8Bit().constData());
      return false;
    }
    port_->setBaudRate(115200);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    port_->clear();
    QObject::connect(port_.get(), &QSerialPort::readyRead, port_.get(), [this] {
      stream.Arrived();
      QByteArray const data = port_->readAll();
      stream.Take(reinterpret_cast<const std::uint8_t*>(data.constData()),
                  static_cast<std::size_t>(data.size()));
    });
    return true;
  }
  void Close() override { port_.reset(); }
  void Pump(std::uint64_t want) override { PumpQt(stream, want); }
  bool Transmit(const std::uint8_t*, std::size_t) override { return false; }

 private:
  std::string path_;
  std::unique_ptr<QSerialPort> port_;
};

class PlainReceiver final : public Receiver {
 public:
  PlainReceiver(const std::string& path, bool parmrk) : path_(path), parmrk_(parmrk) {}
  bool Open() override {
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      std::perror("open slave");
      return false;
    }
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    if (parmrk_) {
      tio.c_iflag |= PARMRK;
    }
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd_, TCSANOW, &tio);
    ::tcflush(fd_, TCIOFLUSH);
    return true;
  }
  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Waits for input and takes everything there is, as the handlers do.
  void Pump(std::uint64_t want) override {
    auto const quietMs = static_cast<int>(std::chrono::milliseconds(kQuiet).count());
    while (stream.Received() < want) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) {
        return;
      }
      stream.Arrived();
      ssize_t const n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n > 0) {
        stream.Take(buffer_.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        return;
      }
    }
  }
  bool Transmit(const std::uint8_t* data, std::size_t n) override {
    for (std::size_t done = 0; done < n;) {
      ssize_t const w = ::write(fd_, data + done, n - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      pollfd p{fd_, POLLOUT, 0};
      if ((w < 0 && errno != EAGAIN) || ::poll(&p, 1, 10000) <= 0) {
        return false;
      }
    }
    return true;
  }

 private:
  std::string path_;
  bool parmrk_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1 << 17);
};

// The device: writes `total` pattern bytes to the master, `chunk` at a time,
// each chunk not before its time when `bytesPerSecond` is set. Leaves its
// own processor time in `cpu`.
std::thread StartSender(platform::test::PtyPort& pty, std::uint64_t total, std::size_t chunk,
                        double bytesPerSecond, double& cpu) {
  return std::thread([&pty, total, chunk, bytesPerSecond, &cpu] {
    double const cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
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
        break;
      }
      sent += n;
    }
    cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  });
}

// Processor ticks and context switches of each of this process's threads.
struct ThreadUse {
  std::string name;
  long ticks = 0;
  long switches = 0;
};
std::map<int, ThreadUse> Threads() {
  std::map<int, ThreadUse> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) {
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::string const task = std::string("/proc/self/task/") + entry->d_name;
    ThreadUse use;
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t const close = line.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    use.name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) {
        use.ticks += std::stol(field);  // utime, stime
      }
    }
    std::ifstream status(task + "/status");
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        use.switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
    out[std::atoi(entry->d_name)] = use;
  }
  ::closedir(dir);
  return out;
}

// With BENCH_THREADS set: what each thread did between two looks.
void PrintThreads(const char* what, const std::map<int, ThreadUse>& before) {
  if (std::getenv("BENCH_THREADS") == nullptr) {
    return;
  }
  for (const auto& [tid, now] : Threads()) {
    auto const was = before.find(tid);
    long const ticks = now.ticks - (was == before.end() ? 0 : was->second.ticks);
    long const switches = now.switches - (was == before.end() ? 0 : was->second.switches);
    if (ticks != 0 || switches != 0) {
      std::fprintf(stderr, "  %s: thread %d %-16s %ld ticks, %ld switches\n", what, tid,
                   now.name.c_str(), ticks, switches);
    }
  }
}

struct Receipt {
  double mibPerSecond = 0;
  double cpuPerMib = 0;  // processor seconds of the receiving side per MiB
  std::uint64_t lost = 0;
  std::uint64_t wrong = 0;
};

// One stream through one receiver, timed from the first write to the last
// delivery.
Receipt Receive(Receiver& r, platform::test::PtyPort& pty, std::uint64_t total, std::size_t chunk,
                double pace) {
  r.stream.Reset();
  auto const threads = Threads();
  double senderCpu = 0;
  double const cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  auto const t0 = Clock::now();
  std::thread sender = StartSender(pty, total, chunk, pace, senderCpu);
  r.Pump(total);
  sender.join();
  double const cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - senderCpu;
  PrintThreads(pace > 0 ? "paced" : "fast", threads);
  Receipt out;
  std::uint64_t const got = r.stream.Received();
  out.lost = total > got ? total - got : 0;
  out.wrong = r.stream.wrong;
  out.mibPerSecond = static_cast<double>(got) / kMiB / Seconds(r.stream.lastArrival - t0);
  out.cpuPerMib = cpu / (static_cast<double>(got) / kMiB);
  return out;
}

// One byte at a time, each written while the receiver sits idle, the next
// only after the last was delivered.
void Latency(Receiver& r, platform::test::PtyPort& pty, int samples) {
  r.stream.Reset();
  std::thread sender([&] {
    for (int i = 0; i < samples; ++i) {
      // Long enough for every contender to be back asleep.
      std::this_thread::sleep_for(std::chrono::microseconds(1500 + 97 * (i % 7)));
      std::uint64_t const before = r.stream.Received();
      std::uint8_t const byte = PatternAt(before);
      r.stream.sentAtNs.store(Clock::now().time_since_epoch().count());
      if (!pty.WriteMaster(&byte, 1)) {
        break;
      }
      std::unique_lock lock(r.stream.mutex);
      if (!r.stream.grew.wait_for(lock, kQuiet, [&] { return r.stream.received > before; })) {
        break;
      }
    }
  });
  r.Pump(static_cast<std::uint64_t>(samples));
  sender.join();
}

// TransBlock or write() in 4 KiB pieces while the master drains; MiB/s to
// the last byte read there, 0 when the data came wrong.
double Transmit(Receiver& r, platform::test::PtyPort& pty, std::uint64_t total) {
  bool intact = true;
  Clock::time_point end;
  std::thread reader([&] {
    for (std::uint64_t at = 0; at < total;) {
      std::string const got = pty.ReadMaster(
          static_cast<std::size_t>(std::min<std::uint64_t>(total - at, 65536)), kQuiet);
      if (got.empty()) {
        intact = false;
        break;
      }
      for (char c : got) {
        intact = intact && static_cast<std::uint8_t>(c) == PatternAt(at);
        ++at;
      }
    }
    end = Clock::now();
  });
  std::vector<std::uint8_t> piece(4096);
  auto const t0 = Clock::now();
  bool sent = true;
  for (std::uint64_t at = 0; at < total && sent;) {
    auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - at));
    for (std::size_t i = 0; i < n; ++i) {
      piece[i] = PatternAt(at + i);
    }
    sent = r.Transmit(piece.data(), n);
    at += n;
  }
  reader.join();
  return sent && intact ? static_cast<double>(total) / kMiB / Seconds(end - t0) : 0;
}

// Who a contender is, for the comparisons; its name is only for the tables.
enum class Who { Component, ComponentLargeQueue, Qt, Plain, PlainParmrk };

struct Contender {
  Contender(Who w, std::string n, std::unique_ptr<Receiver> r, bool tx, bool lat)
      : who(w), name(std::move(n)), receiver(std::move(r)), transmits(tx), latency(lat) {}
  Who who;
  std::string name;
  std::unique_ptr<Receiver> receiver;
  bool transmits = false;
  bool latency = false;
  std::vector<Receipt> fast, paced;
  std::vector<double> latencyMedian, latencyP99, transmit;
  bool failed = false;
};

template <typename F>
double MedianOf(const std::vector<Receipt>& v, F field) {
  std::vector<double> x;
  for (const auto& r : v) x.push_back(field(r));
  return Median(x);
}

std::uint64_t SumLost(const std::vector<Receipt>& v) {
  std::uint64_t s = 0;
  for (const auto& r : v) s += r.lost + r.wrong;
  return s;
}

const char* Verdict(bool met) { return met ? "MET" : "MISSED"; }

const Contender& Find(const std::vector<Contender>& all, Who who) {
  const auto it =
      std::find_if(all.begin(), all.end(), [who](const Contender& c) { return c.who == who; });
  if (it == all.end()) {
    std::fprintf(stderr, "a contender the comparisons need is not in the run\n");
    std::exit(2);
  }
  return *it;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::uint64_t const megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10;
  int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  int const samples = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
  double const pacedSeconds = argc > 4 ? std::atof(argv[4]) : 3.0;
  std::string const only = argc > 5 ? argv[5] : "";
  std::uint64_t const total = megabytes * 1024 * 1024;
  auto const pacedBytes = static_cast<std::uint64_t>(kPacedRate * pacedSeconds);

  platform::test::PtyPort pty(kPort);
  if (!pty.ok()) {
    std::fprintf(stderr, "no pty: %s\n", pty.error().c_str());
    return 2;
  }
  QtMainLoop loop;
  platform::SetDefaultMainLoop(&loop);
  // Keeps processEvents from waiting for ever when a stream stalls.
  QTimer watchdog;
  watchdog.start(250);

  std::vector<Contender> all;
  all.emplace_back(Who::Component, "component, queue 2048 (default)",
                   std::make_unique<ComponentReceiver>(loop, 2048), true, true);
  all.emplace_back(Who::ComponentLargeQueue, "component, queue 65536",
                   std::make_unique<ComponentReceiver>(loop, 65536), false, false);
  all.emplace_back(Who::Qt, "QSerialPort", std::make_unique<QtReceiver>(pty.slavePath()), false,
                   true);
  all.emplace_back(Who::Plain, "plain termios",
                   std::make_unique<PlainReceiver>(pty.slavePath(), false), true, true);
  all.emplace_back(Who::PlainParmrk, "plain termios + PARMRK",
                   std::make_unique<PlainReceiver>(pty.slavePath(), true), false, false);

  for (int round = 0; round < rounds; ++round) {
    for (auto& c : all) {
      if (c.name.find(only) == std::string::npos) {
        continue;
      }
      if (c.failed || !c.receiver->Open()) {
        c.failed = true;
        continue;
      }
      c.fast.push_back(Receive(*c.receiver, pty, total, 4096, 0));
      c.paced.push_back(Receive(*c.receiver, pty, pacedBytes, kPacedChunk, kPacedRate));
      if (c.latency) {
        Latency(*c.receiver, pty, samples);
        c.latencyMedian.push_back(Median(c.receiver->stream.latenciesMs));
        c.latencyP99.push_back(Percentile(c.receiver->stream.latenciesMs, 99));
      }
      if (c.transmits) {
        c.transmit.push_back(Transmit(*c.receiver, pty, total));
      }
      c.receiver->Close();
      pty.DrainMaster(std::chrono::milliseconds(50));
      const Receipt& f = c.fast.back();
      const Receipt& p = c.paced.back();
      std::fprintf(stderr,
                   "round %d %-32s %7.2f MiB/s %.4f cpu-s/MiB lost %llu wrong %llu | paced "
                   "%.4f cpu-s/MiB lost %llu wrong %llu",
                   round + 1, c.name.c_str(), f.mibPerSecond, f.cpuPerMib,
                   static_cast<unsigned long long>(f.lost),
                   static_cast<unsigned long long>(f.wrong), p.cpuPerMib,
                   static_cast<unsigned long long>(p.lost),
                   static_cast<unsigned long long>(p.wrong));
      if (c.latency) {
        std::fprintf(stderr, " | latency %.3f/%.3f ms", c.latencyMedian.back(),
                     c.latencyP99.back());
      }
      std::fprintf(stderr, "\n");
    }
  }
  platform::SetDefaultMainLoop(nullptr);
  if (!only.empty()) {
    return 0;
  }

  bool ok = true;
  for (const auto& c : all) {
    ok = ok && !c.failed;
  }
  if (!ok) {
    std::printf("A contender could not open the port; see the log.\n");
    return 1;
  }
  auto rate = [](const Contender& c) {
    return MedianOf(c.fast, [](const Receipt& r) { return r.mibPerSecond; });
  };
  auto cpu = [](const Contender& c) {
    return MedianOf(c.fast, [](const Receipt& r) { return r.cpuPerMib; });
  };
  auto pacedCpu = [](const Contender& c) {
    return MedianOf(c.paced, [](const Receipt& r) { return r.cpuPerMib; });
  };

  std::printf(
      "%llu MiB as fast as the pty takes it, and %.0f s (%llu bytes) paced at 115200 bit/s "
      "in %zu-byte bursts, through each receiver in turn; medians of %d rounds. Processor "
      "time: the receiving side's threads (sender excluded).\n\n",
      static_cast<unsigned long long>(megabytes), pacedSeconds,
      static_cast<unsigned long long>(pacedBytes), kPacedChunk, rounds);
  std::printf(
      "| receiver | MiB/s | CPU s per MiB | bytes lost or wrong | paced: CPU s per MiB | "
      "paced: %% of a core | paced: bytes lost or wrong |\n|---|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& c : all) {
    std::printf("| %s | %.2f | %.4f | %llu | %.3f | %.2f | %llu |\n", c.name.c_str(), rate(c),
                cpu(c), static_cast<unsigned long long>(SumLost(c.fast)), pacedCpu(c),
                pacedCpu(c) * kPacedRate / kMiB * 100,
                static_cast<unsigned long long>(SumLost(c.paced)));
  }
  const Contender& comp = Find(all, Who::Component);
  const Contender& qt = Find(all, Who::Qt);
  const Contender& plain = Find(all, Who::Plain);
  std::uint64_t lostAll = 0;
  for (const auto& c : all) lostAll += SumLost(c.fast) + SumLost(c.paced);

  std::printf("\n| goal | measured | verdict |\n|---|---|---|\n");
  std::printf("| no byte lost or changed, any receiver, fast or paced | %llu bytes | %s |\n",
              static_cast<unsigned long long>(lostAll), Verdict(lostAll == 0));
  double const cpuRatio = cpu(comp) / cpu(plain);
  std::printf(
      "| component's CPU per MiB within 2x the plain loop's | %.2fx (%.4f vs %.4f s) | %s |\n",
      cpuRatio, cpu(comp), cpu(plain), Verdict(cpuRatio <= 2.0));
  double const pacedRatio = pacedCpu(comp) / pacedCpu(plain);
  std::printf("| the same, paced at 115200 bit/s | %.2fx (%.3f vs %.3f s) | %s |\n", pacedRatio,
              pacedCpu(comp), pacedCpu(plain), Verdict(pacedRatio <= 2.0));
  double const qtCpu = cpu(comp) / cpu(qt);
  std::printf(
      "| component's CPU per MiB ahead of QSerialPort or within 20%% | %.2fx of Qt's | %s |\n",
      qtCpu, Verdict(qtCpu <= 1.2));
  double const qtPaced = pacedCpu(comp) / pacedCpu(qt);
  std::printf("| the same, paced at 115200 bit/s | %.2fx of Qt's | %s |\n", qtPaced,
              Verdict(qtPaced <= 1.2));
  double const qtRate = rate(comp) / rate(qt);
  std::printf(
      "| component's throughput ahead of QSerialPort or within 20%% | %.2f of Qt's | %s |\n",
      qtRate, Verdict(qtRate >= 0.8));
  std::printf("| (for the record) component's throughput against the plain loop | %.2f | - |\n",
              rate(comp) / rate(plain));

  std::printf(
      "\nLatency from the write of one byte (receiver idle) to the start of its delivery "
      "(OnReceive, readyRead, poll() returning); %d samples a round, medians of the rounds.\n\n",
      samples);
  std::printf("| receiver | median ms | p99 ms |\n|---|---:|---:|\n");
  for (const auto& c : all) {
    if (c.latency) {
      std::printf("| %s | %.3f | %.3f |\n", c.name.c_str(), Median(c.latencyMedian),
                  Median(c.latencyP99));
    }
  }
  double const latRatio = Median(comp.latencyMedian) / Median(qt.latencyMedian);
  double const p99Ratio = Median(comp.latencyP99) / Median(qt.latencyP99);
  std::printf("\n| goal | measured | verdict |\n|---|---|---|\n");
  std::printf(
      "| component's median latency ahead of QSerialPort or within 20%% | %.2fx of Qt's | %s |\n",
      latRatio, Verdict(latRatio <= 1.2));
  std::printf(
      "| component's p99 latency ahead of QSerialPort or within 20%% | %.2fx of Qt's | "
      "%s |\n",
      p99Ratio, Verdict(p99Ratio <= 1.2));

  double const tx = Median(comp.transmit);
  double const txPlain = Median(plain.transmit);
  std::printf(
      "\nTransmit, %llu MiB in 4 KiB pieces to a reader on the master: TransBlock %.2f MiB/s, "
      "plain write() %.2f MiB/s (%.2f of plain; 0 would mean data lost).\n",
      static_cast<unsigned long long>(megabytes), tx, txPlain, txPlain > 0 ? tx / txPlain : 0);
  return lostAll == 0 && tx > 0 ? 0 : 1;
}
